#include "desktop/ImageMatcher.h"

#include "core/Models.h"
#include "desktop/ImageSearch.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace Keyloom::ImageMatcher {
namespace {

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The text after its first character as a signed base-16 integer (an optional sign, then at least one digit).
std::optional<std::int64_t> hexValue(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    // The first character may take several bytes; skip its continuation bytes too.
    std::size_t start = 1;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        ++start;
    std::string_view digits = text.substr(start);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    for (char c : digits)
        if (!isHexDigit(c))
            return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, 16);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > max + 1)
            return std::nullopt;
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > max)
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

} // namespace

bool colorMatches(std::string_view actual, std::string_view expected, std::int64_t tolerance)
{
    const bool form =
        expected.size() == 7 && expected[0] == '#' && std::all_of(expected.begin() + 1, expected.end(), isHexDigit);
    const auto a = hexValue(actual);
    const auto e = form ? hexValue(expected) : std::nullopt;
    if (!a || !e)
        throw MacroError("Pixel colors use #RRGGBB.");
    for (int shift : {16, 8, 0}) {
        const std::int64_t difference = ((*a >> shift) & 0xFF) - ((*e >> shift) & 0xFF);
        if (difference > tolerance || -difference > tolerance)
            return false;
    }
    return true;
}

std::optional<Point> find(const PixelBuffer& pattern, const PixelBuffer& image, std::int64_t tolerance,
                          std::stop_token stop)
{
    const ImageSearch::Outcome outcome = ImageSearch::search(pattern, image, tolerance, std::move(stop));
    if (outcome.limitExceeded)
        throw MacroError("Image search exceeded its work limit. Use a smaller region or a more distinctive template.");
    return outcome.point;
}

} // namespace Keyloom::ImageMatcher
