#include "desktop/ImageMatcher.h"
#include "desktop/ImageSearch.h"
#include "desktop/PixelBuffer.h"
#include "tests/support/ImageReference.h"
#include "tests/support/x11/ErrorMessage.h"

#include "core/Models.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

namespace Keyloom {
namespace {

using Test::errorMessage;

using Rgba = std::array<std::uint8_t, 4>;

PixelBuffer filled(std::int64_t width, std::int64_t height, Rgba color)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width * height * 4));
    for (std::size_t i = 0; i < bytes.size(); i += 4)
        std::copy(color.begin(), color.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i));
    return PixelBuffer(width, height, std::move(bytes));
}

PixelBuffer withPixel(const PixelBuffer& buffer, std::int64_t x, std::int64_t y, Rgba color)
{
    auto bytes = buffer.rgba();
    std::copy(color.begin(), color.end(), bytes.begin() + (y * buffer.width() + x) * 4);
    return PixelBuffer(buffer.width(), buffer.height(), std::move(bytes));
}

// Pastes `part` into `into` with its top-left at (x, y).
PixelBuffer pasted(const PixelBuffer& into, const PixelBuffer& part, std::int64_t x, std::int64_t y)
{
    auto bytes = into.rgba();
    for (std::int64_t row = 0; row < part.height(); ++row)
        std::copy_n(part.data() + row * part.width() * 4, part.width() * 4,
                    bytes.begin() + ((y + row) * into.width() + x) * 4);
    return PixelBuffer(into.width(), into.height(), std::move(bytes));
}

constexpr Rgba black{0, 0, 0, 255};
constexpr Rgba grey{128, 128, 128, 255};

TEST(PixelBuffer, ConstructorChecksTheInvariants)
{
    struct Case
    {
        std::int64_t width, height, bytes;
        bool valid;
    };
    const Case cases[] = {
        {1, 1, 4, true},
        {32'768, 1, 32'768 * 4, true},
        {1, 32'768, 32'768 * 4, true},
        {0, 1, 0, false},
        {1, 0, 0, false},
        {-1, -1, 4, false},
        {32'769, 1, 32'769 * 4, false},
        {1, 32'769, 32'769 * 4, false},
        {2, 2, 15, false},
        {2, 2, 17, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + std::to_string(c.bytes));
        const auto make = [&] { PixelBuffer(c.width, c.height, std::vector<std::uint8_t>(std::size_t(c.bytes))); };
        EXPECT_EQ(errorMessage(make), c.valid ? "(no error)" : "Invalid image dimensions.");
    }
}

TEST(PixelBuffer, ColorIsUpperCaseHexOfRedGreenBlue)
{
    const PixelBuffer buffer = withPixel(filled(3, 2, black), 2, 1, {0x0A, 0xbc, 0xFF, 0x00});
    EXPECT_EQ(buffer.color(2, 1), "#0ABCFF");
    EXPECT_EQ(buffer.color(0, 0), "#000000");
    EXPECT_THROW(buffer.color(3, 0), std::out_of_range);
    EXPECT_THROW(buffer.color(0, -1), std::out_of_range);
}

TEST(ImageMatcher, ColorMatchesWithinToleranceOnEachChannel)
{
    struct Case
    {
        const char* actual;
        const char* expected;
        std::int64_t tolerance;
        bool matches;
    };
    const Case cases[] = {
        {"#102030", "#102030", 0, true},   {"#102031", "#102030", 0, false},  {"#112030", "#102030", 0, false},
        {"#102030", "#0A2A26", 10, true},  {"#102030", "#0A2A25", 10, false}, {"#102030", "#1B2030", 10, false},
        {"#ABCDEF", "#abcdef", 0, true},   {"#abcdef", "#ABCDEF", 0, true},   {"#000000", "#FFFFFF", 255, true},
        {"#000000", "#000000", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.actual) + " vs " + c.expected + " ± " + std::to_string(c.tolerance));
        EXPECT_EQ(ImageMatcher::colorMatches(c.actual, c.expected, c.tolerance), c.matches);
    }
}

TEST(ImageMatcher, ColorTextsOutsideTheFormAreRefused)
{
    const std::pair<const char*, const char*> cases[] = {
        {"#000000", "000000"}, {"#000000", "#FFF"},    {"#000000", "#FFFFFFF"}, {"#000000", "#GGGGGG"},
        {"#000000", ""},       {"#000000", "#+FFFFF"}, {"#000000", " #FFFFFF"}, {"#000000", "#FFFFFF\n"},
        {"", "#000000"},       {"#", "#000000"},       {"#12345Z", "#000000"},
    };
    for (const auto& [actual, expected] : cases) {
        SCOPED_TRACE(std::string("'") + actual + "' vs '" + expected + "'");
        EXPECT_EQ(
            errorMessage([&actual = actual, &expected = expected] { ImageMatcher::colorMatches(actual, expected, 0); }),
            "Pixel colors use #RRGGBB.");
    }
}

TEST(ImageMatcher, FindRefusesBadToleranceAndTransparentTemplates)
{
    const PixelBuffer image = filled(200, 200, grey);
    EXPECT_EQ(errorMessage([&] { ImageMatcher::find(filled(2, 2, grey), image, -1); }), "Invalid image tolerance.");
    EXPECT_EQ(errorMessage([&] { ImageMatcher::find(filled(2, 2, grey), image, 256); }), "Invalid image tolerance.");
    EXPECT_EQ(errorMessage([&] {
                  ImageMatcher::find(filled(8, 8, {128, 128, 128, 249}), image, 0);
              }),
              "Template needs opaque pixels.");
    // Size is looked at before the opaque pixels: a larger template is simply not found.
    EXPECT_EQ(ImageMatcher::find(filled(201, 1, {0, 0, 0, 0}), image, 0), std::nullopt);
    EXPECT_EQ(ImageMatcher::find(filled(1, 201, grey), image, 0), std::nullopt);
    EXPECT_EQ(ImageMatcher::find(filled(201, 201, grey), image, 255), std::nullopt);
}

TEST(ImageMatcher, FindReturnsTheCentreOfTheFirstMatchInRowOrder)
{
    PixelBuffer pattern = filled(31, 31, {200, 10, 10, 255});
    pattern = withPixel(pattern, 7, 9, {1, 2, 3, 255});
    const PixelBuffer background = filled(100, 80, grey);

    EXPECT_EQ(ImageMatcher::find(pattern, pasted(background, pattern, 0, 0), 0), (Point{15.5, 15.5}));
    EXPECT_EQ(ImageMatcher::find(pattern, pasted(background, pattern, 69, 49), 0), (Point{84.5, 64.5}));
    // The higher one wins although it is further right; in one row the leftmost wins.
    const PixelBuffer two = pasted(pasted(background, pattern, 2, 40), pattern, 60, 39);
    EXPECT_EQ(ImageMatcher::find(pattern, two, 0), (Point{75.5, 54.5}));
    const PixelBuffer sameRow = pasted(pasted(background, pattern, 60, 10), pattern, 20, 10);
    EXPECT_EQ(ImageMatcher::find(pattern, sameRow, 0), (Point{35.5, 25.5}));
    EXPECT_EQ(ImageMatcher::find(pattern, background, 0), std::nullopt);
    EXPECT_EQ(ImageMatcher::find(filled(4, 2, grey), filled(4, 2, grey), 0), (Point{2, 1}));
}

TEST(ImageMatcher, FindComparesColourWithinToleranceAndIgnoresAlphaOutsideTheTemplate)
{
    PixelBuffer pattern = filled(5, 4, {100, 150, 200, 255});
    pattern = withPixel(pattern, 2, 1, {0, 0, 0, 249}); // matches anything
    const PixelBuffer background = filled(20, 20, {0, 0, 0, 255});
    PixelBuffer image = pasted(background, filled(5, 4, {110, 140, 210, 0}), 6, 3);
    image = withPixel(image, 8, 4, {255, 255, 255, 255});
    EXPECT_EQ(ImageMatcher::find(pattern, image, 10), (Point{8.5, 5}));
    EXPECT_EQ(ImageMatcher::find(pattern, image, 9), std::nullopt);
}

TEST(ImageMatcher, FindStopsAtTheWorkLimit)
{
    // Every candidate passes the probes and fails only in the middle of the template.
    PixelBuffer pattern = filled(64, 64, grey);
    pattern = withPixel(pattern, 10, 20, black);
    const PixelBuffer image = filled(1500, 1500, grey);
    EXPECT_EQ(errorMessage([&] { ImageMatcher::find(pattern, image, 0); }),
              "Image search exceeded its work limit. Use a smaller region or a more distinctive template.");
    const auto outcome = ImageSearch::search(pattern, image, 0, {});
    EXPECT_TRUE(outcome.limitExceeded);
    EXPECT_GT(outcome.work, ImageSearch::workLimit);
    EXPECT_LE(outcome.work, ImageSearch::workLimit + 20 * 64 + 10 + 4);
}

TEST(ImageMatcher, FindEndsWithCancelledWhenStopped)
{
    std::stop_source source;
    source.request_stop();
    const PixelBuffer image = filled(300, 300, grey);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        EXPECT_THROW(ImageSearch::search(filled(3, 3, black), image, 0, source.get_token(), {.threads = threads}),
                     Cancelled);
    }
    // Validation comes first.
    EXPECT_EQ(errorMessage([&] { ImageMatcher::find(filled(3, 3, black), image, 300, source.get_token()); }),
              "Invalid image tolerance.");
}

// Random images from a small palette, so that probes pass and templates match often; templates cut from the
// image or drawn at random, with random transparent pixels; a lowered work limit so the limit path is reached.
TEST(ImageSearch, AgreesWithTheReferenceOnRandomImages)
{
    std::mt19937 random(20240611);
    const auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::vector<ImageSearch::Kernel> kernels;
    for (auto kernel : {ImageSearch::Kernel::Scalar, ImageSearch::Kernel::Sse2, ImageSearch::Kernel::Avx2})
        if (ImageSearch::available(kernel))
            kernels.push_back(kernel);
    int found = 0, limited = 0;
    for (int round = 0; round < 3000; ++round) {
        const int iw = uniform(1, 70), ih = uniform(1, 40);
        const int palette = uniform(1, 4);
        const int spread = uniform(0, 3) * 20;
        std::vector<Rgba> colors;
        for (int i = 0; i < palette; ++i)
            colors.push_back({std::uint8_t(uniform(0, 255)), std::uint8_t(uniform(0, 255)),
                              std::uint8_t(uniform(0, 255)), std::uint8_t(uniform(0, 255))});
        std::vector<std::uint8_t> pixels;
        for (int i = 0; i < iw * ih; ++i) {
            const Rgba& c = colors[std::size_t(uniform(0, palette - 1))];
            for (int k = 0; k < 4; ++k)
                pixels.push_back(std::uint8_t(std::clamp(c[std::size_t(k)] + uniform(-spread, spread) / 4, 0, 255)));
        }
        const PixelBuffer image(iw, ih, pixels);
        const int tw = uniform(1, std::min(iw + 2, 24)), th = uniform(1, std::min(ih + 2, 12));
        std::vector<std::uint8_t> cut;
        const int ox = uniform(0, std::max(0, iw - tw)), oy = uniform(0, std::max(0, ih - th));
        const int transparency = uniform(0, 3);
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x) {
                const bool inside = ox + x < iw && oy + y < ih && uniform(0, 5) > 0;
                for (int k = 0; k < 4; ++k)
                    cut.push_back(inside ? pixels[std::size_t(((oy + y) * iw + ox + x) * 4 + k)]
                                         : std::uint8_t(uniform(0, 255)));
                std::uint8_t& alpha = cut.back();
                alpha = transparency == 0 || uniform(0, 9) >= transparency * 3 ? std::uint8_t(uniform(250, 255))
                                                                               : std::uint8_t(uniform(0, 249));
            }
        const PixelBuffer pattern(tw, th, cut);
        const int tolerance = std::array{0, 0, 1, 5, 20, uniform(0, 255)}[std::size_t(uniform(0, 5))];
        const std::int64_t limit = uniform(0, 1) ? uniform(0, 3000) : ImageSearch::workLimit;

        std::optional<Keyloom::Test::ReferenceOutcome> expected;
        std::string expectedError;
        try {
            expected = Keyloom::Test::referenceFind(pattern, image, tolerance, {}, limit);
        } catch (const MacroError& error) {
            expectedError = error.message();
        }
        for (auto kernel : kernels)
            for (int threads : {1, 3}) {
                SCOPED_TRACE("round " + std::to_string(round) + " kernel " + std::to_string(int(kernel)) + " threads " +
                             std::to_string(threads));
                try {
                    const auto actual = ImageSearch::search(pattern, image, tolerance, {}, {kernel, threads, limit});
                    ASSERT_TRUE(expected.has_value()) << "expected " << expectedError;
                    ASSERT_EQ(actual.point, expected->point);
                    ASSERT_EQ(actual.work, expected->work);
                    ASSERT_EQ(actual.limitExceeded, expected->limitExceeded);
                } catch (const MacroError& error) {
                    ASSERT_EQ(error.message(), expectedError);
                }
            }
        found += expected && expected->point;
        limited += expected && expected->limitExceeded;
    }
    // The generator must reach every outcome often enough to mean something.
    EXPECT_GT(found, 300);
    EXPECT_GT(limited, 300);
}

} // namespace
} // namespace Keyloom
