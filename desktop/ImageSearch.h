#pragma once

// The engine behind ImageMatcher::find, with the knobs tests and benchmarks need: which comparison kernel runs,
// how many threads share the rows, and the work counter the search ends with. Every kernel and thread count gives
// the same point, the same work count and the same limit outcome as the plain candidate-by-candidate search:
// 3 units for a candidate rejected by the three probe pixels, k + 4 for one rejected at opaque pixel k.

#include "desktop/Geometry.h"
#include "desktop/PixelBuffer.h"

#include <cstdint>
#include <optional>
#include <stop_token>

namespace Keyloom::ImageSearch {

inline constexpr std::int64_t workLimit = 200'000'000;
// Template pixels at or above this alpha take part in the comparison.
inline constexpr std::uint8_t opaqueAlpha = 250;

enum class Kernel { Scalar, Sse2, Avx2, Best };

struct Options
{
    Kernel kernel = Kernel::Best;
    // 0 picks a count from the machine and the search size; 1 keeps the search on the caller's thread.
    int threads = 0;
    // Tests lower it to reach the limit on small images.
    std::int64_t workLimit = ImageSearch::workLimit;
};

struct Outcome
{
    std::optional<Point> point;
    // Units of work spent on rejected candidates when the search ended (at the limit: the count that crossed it).
    std::int64_t work = 0;
    bool limitExceeded = false;
};

// True when the kernel can run on this processor (Best always can).
bool available(Kernel kernel);

// Validates like ImageMatcher::find (tolerance, sizes, opaque pixels) and throws the same errors and Cancelled,
// but reports the work limit in the outcome instead of throwing.
Outcome search(const PixelBuffer& pattern, const PixelBuffer& image, std::int64_t tolerance, std::stop_token stop,
               Options options = {});

} // namespace Keyloom::ImageSearch
