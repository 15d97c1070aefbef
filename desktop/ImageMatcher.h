#pragma once

// Compares colours and searches a captured region for a template image. Stateless and synchronous: it runs on the
// caller's thread (a large search shares its rows with helper threads kept for searches, and waits for them). Failures
// are MacroError with the fixed texts; a stop requested through `stop` ends a search with Cancelled.

#include "desktop/Geometry.h"
#include "desktop/PixelBuffer.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>

namespace Keyloom::ImageMatcher {

// True when each of red, green and blue of `actual` differs from `expected` by at most `tolerance`. `expected` must
// be "#RRGGBB" (either case); both texts are read as base-16 numbers after their first character. Throws
// "Pixel colors use #RRGGBB." otherwise.
bool colorMatches(std::string_view actual, std::string_view expected, std::int64_t tolerance);

// The centre, in the image's pixels, of the first place (topmost row, then leftmost) where every pixel of
// `pattern` with alpha of at least 250 matches the image within `tolerance` on red, green and blue; pixels
// below that alpha match anything. Nothing when there is no such place or the pattern is larger than the image.
// Throws "Invalid image tolerance." (outside 0–255), "Template needs opaque pixels." and, once the search has
// spent its work budget, "Image search exceeded its work limit. Use a smaller region or a more distinctive
// template.".
std::optional<Point> find(const PixelBuffer& pattern, const PixelBuffer& image, std::int64_t tolerance,
                          std::stop_token stop = {});

} // namespace Keyloom::ImageMatcher
