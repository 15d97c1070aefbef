#include "desktop/ScreenImages.h"

#include "core/Models.h"
#include "desktop/ImageMatcher.h"
#include "desktop/OwnWindows.h"
#include "desktop/x11/Connection.h"
#include "desktop/x11/ScreenCapture.h"
#include "desktop/x11/WindowQueries.h"
#include "tests/support/Builders.h"
#include "tests/support/x11/ErrorMessage.h"
#include "tests/support/x11/ScopedDisplay.h"
#include "tests/support/x11/TestWindow.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string_view>
#include <sys/resource.h>
#include <system_error>

namespace Keyloom {
namespace {

using Test::errorMessage;

void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

std::string encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format;
    return bytes.toStdString();
}

std::uint32_t crc32(std::string_view bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string bigEndian(std::uint32_t value)
{
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// A PNG signature and header chunk announcing the size, with no pixel data at all.
std::string pngHeaderOnly(std::uint32_t width, std::uint32_t height)
{
    const std::string chunk = "IHDR" + bigEndian(width) + bigEndian(height) + std::string("\x08\x06\0\0\0", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + bigEndian(13) + chunk + bigEndian(crc32(chunk));
}

PixelBuffer sample()
{
    // Opaque colours, a fully transparent pixel and a half-transparent one (premultiplied: colour ≤ alpha).
    return PixelBuffer(2, 2, {255, 0, 0, 255, 1, 2, 3, 255, 0, 0, 0, 0, 64, 32, 16, 128});
}

TEST(ScreenImages, SavesPngThatLoadsBackToTheSamePixels)
{
    Keyloom::Test::TempDir dir;
    const auto file = dir / "nested/folder/shot.png";
    ScreenImages::save(sample(), file);
    const std::string bytes = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const PixelBuffer loaded = ScreenImages::load(file);
    ASSERT_EQ(loaded.width(), 2);
    ASSERT_EQ(loaded.height(), 2);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(loaded.rgba()[i], sample().rgba()[i]) << i;
    // Premultiplied values survive the straight-alpha file within rounding.
    for (std::size_t i = 12; i < 16; ++i)
        EXPECT_NEAR(loaded.rgba()[i], sample().rgba()[i], 1) << i;
}

TEST(ScreenImages, SaveReplacesAnExistingFileAndAFailedSaveLeavesIt)
{
    Keyloom::Test::TempDir dir;
    const auto file = dir / "template.png";
    writeFile(file, "old contents");
    ScreenImages::save(sample(), file);
    EXPECT_EQ(ScreenImages::load(file), ScreenImages::load(file));
    EXPECT_EQ(ScreenImages::load(file).color(0, 0), "#FF0000");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // A file-size limit below the PNG's size makes the write fail, for root too.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &small);
    const PixelBuffer other(1, 1, {0, 255, 0, 255});
    EXPECT_THROW(ScreenImages::save(other, file), std::system_error);
    setrlimit(RLIMIT_FSIZE, &previous);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_EQ(ScreenImages::load(file).color(0, 0), "#FF0000");
}

TEST(ScreenImages, LoadReadsOtherFormatsWithoutAnApplicationObject)
{
    Keyloom::Test::TempDir dir;
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(QColor(0, 128, 255));
    for (const char* format : {"jpg", "bmp"}) {
        SCOPED_TRACE(format);
        const auto file = dir / (std::string("image.") + format);
        writeFile(file, encoded(image, format));
        const PixelBuffer loaded = ScreenImages::load(file);
        EXPECT_EQ(loaded.width(), 8);
        EXPECT_EQ(loaded.height(), 4);
        EXPECT_TRUE(ImageMatcher::colorMatches(loaded.color(3, 2), "#0080FF", 8)) << loaded.color(3, 2);
    }
}

TEST(ScreenImages, LoadRefusesSizesOutsideTheLimitsBeforeDecoding)
{
    Keyloom::Test::TempDir dir;
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // A complete 40,000 × 1 image: decoding it would give "Image exceeds 64 megapixels.", so the message shows the
    // size was refused first.
    QImage wide(40'000, 1, QImage::Format_RGB32);
    wide.fill(Qt::black);
    const Case cases[] = {
        {"40,000 wide", encoded(wide, "png")},
        {"header 40,000 high", pngHeaderOnly(1, 40'000)},
        {"header over 64 megapixels", pngHeaderOnly(8'001, 8'000)},
        {"header 0 wide", pngHeaderOnly(0, 10)},
        {"header only, in range", pngHeaderOnly(10, 10)},
        {"not an image", "plain text, not pixels"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / "image.png";
        writeFile(file, c.bytes);
        EXPECT_EQ(errorMessage([&] { ScreenImages::load(file); }), "Unsupported template or image dimensions.");
    }
    EXPECT_THROW(ScreenImages::load(dir / "missing.png"), std::system_error);
}

// ---- Captures on the test desktop.

// A test window filled by the server with one colour (so it repaints itself when uncovered), with a red
// 10 × 10 square drawn at (20, 30).
struct ColouredWindow
{
    explicit ColouredWindow(std::uint32_t pixel, int x = 200, int y = 150, int width = 320, int height = 200)
        : window([&] {
              Keyloom::Test::TestWindowOptions options;
              options.x = x, options.y = y, options.width = width, options.height = height;
              options.eventMask |= XCB_EVENT_MASK_EXPOSURE;
              return options;
          }())
    {
        X11::Connection& c = window.connection();
        c.check(xcb_change_window_attributes_checked(c.get(), window.id(), XCB_CW_BACK_PIXEL, &pixel),
                "set background");
        xcb_clear_area(c.get(), 0, window.id(), 0, 0, 0, 0);
        c.sync();
        const auto [originX, originY] = window.rootOrigin();
        origin = {double(originX), double(originY)};
    }

    void drawRedSquare()
    {
        X11::Connection& c = window.connection();
        const xcb_gcontext_t gc = xcb_generate_id(c.get());
        const std::uint32_t red = 0xFF0000;
        xcb_create_gc(c.get(), gc, window.id(), XCB_GC_FOREGROUND, &red);
        const xcb_rectangle_t square{20, 30, 10, 10};
        xcb_poly_fill_rectangle(c.get(), window.id(), gc, 1, &square);
        xcb_free_gc(c.get(), gc);
        c.sync();
    }

    Keyloom::Test::TestWindow window;
    Point origin;
};

TEST(ScreenCapture, ReadsTheKnownPixelsOfAWindow)
{
    ColouredWindow coloured(0x3366CC);
    coloured.drawRedSquare();
    const Point o = coloured.origin;

    const PixelBuffer image = ScreenImages::capture({o.x, o.y, 320, 200});
    ASSERT_EQ(image.width(), 320);
    ASSERT_EQ(image.height(), 200);
    EXPECT_EQ(image.color(0, 0), "#3366CC");
    EXPECT_EQ(image.color(319, 199), "#3366CC");
    EXPECT_EQ(image.color(20, 30), "#FF0000");
    EXPECT_EQ(image.color(29, 39), "#FF0000");
    EXPECT_EQ(image.color(30, 40), "#3366CC");
    EXPECT_EQ(image.rgba()[3], 255);

    // A template cut from a capture is found again at the square.
    const PixelBuffer square = ScreenImages::capture({o.x + 18, o.y + 28, 14, 14});
    EXPECT_EQ(ImageMatcher::find(square, image, 0), (Point{25, 35}));

    // Sizes round up: half a pixel is one pixel, the one the position falls in.
    const PixelBuffer dot = ScreenImages::capture({o.x + 25.5, o.y + 35.5, 0.5, 0.5});
    EXPECT_EQ(dot.width(), 1);
    EXPECT_EQ(dot.height(), 1);
    EXPECT_EQ(dot.color(0, 0), "#FF0000");
    const PixelBuffer rounded = ScreenImages::capture({o.x, o.y, 10.2, 3.01});
    EXPECT_EQ(rounded.width(), 11);
    EXPECT_EQ(rounded.height(), 4);
    // A negative size reaches back from the origin: the square from its bottom-right corner.
    EXPECT_EQ(ScreenImages::capture({o.x + 32, o.y + 42, -14, -14}), square);

    // The GetImage fallback reads the same pixels as shared memory.
    X11::Connection connection;
    const auto read = [&](bool shared) {
        return X11::readRootPixels(connection, int(o.x) + 15, int(o.y) + 25, 40, 30, shared);
    };
    EXPECT_EQ(read(true), read(false));
    EXPECT_EQ(PixelBuffer(40, 30, read(false)).color(5, 5), "#FF0000");
}

// Whether the PNG at `file` has a chunk of `type` before its image data.
bool hasChunk(const std::filesystem::path& file, std::string_view type)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        const auto length = (std::uint32_t(std::uint8_t(bytes[at])) << 24) |
                            (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
                            (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
        if (bytes.compare(at + 4, 4, type) == 0)
            return true;
        at += 12 + std::size_t(length);
    }
    return false;
}

TEST(ScreenCapture, TemplatesImageMagickCutFromTheScreenAreFoundAtToleranceZero)
{
    // ImageMagick tags every PNG it writes with gamma and chromaticity; dark colours are where a conversion from
    // those tags to sRGB would move them most.
    ColouredWindow coloured(0x20304A);
    coloured.drawRedSquare();
    const Point o = coloured.origin;
    const PixelBuffer image = ScreenImages::capture({o.x, o.y, 320, 200});
    Keyloom::Test::TempDir dir;
    const int x = int(o.x) + 18, y = int(o.y) + 28;
    const std::string crop = "14x14+" + std::to_string(x) + "+" + std::to_string(y);
    const std::string screen = (dir / "screen.png").string();
    ASSERT_EQ(std::system(("import -window root '" + screen + "'").c_str()), 0);
    const struct
    {
        const char* name;
        std::string command;
    } cases[] = {
        {"import of a region", "import -window root -crop " + crop + " +repage '" + (dir / "cut.png").string() + "'"},
        {"convert of a screenshot",
         "convert '" + screen + "' -crop " + crop + " +repage '" + (dir / "cut.png").string() + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(c.command.c_str()), 0);
        ASSERT_TRUE(hasChunk(dir / "cut.png", "gAMA"));
        ASSERT_TRUE(hasChunk(dir / "cut.png", "cHRM"));
        const PixelBuffer cut = ScreenImages::load(dir / "cut.png");
        ASSERT_EQ(cut.width(), 14);
        EXPECT_EQ(cut.color(0, 0), "#20304A");
        EXPECT_EQ(cut.color(5, 5), "#FF0000");
        EXPECT_EQ(ImageMatcher::find(cut, image, 0), (Point{25, 35}));
    }
}

// Waits up to two seconds for `condition`; true when it held.
bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void activate(X11::Connection& c, xcb_window_t window)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = c.atoms()._NET_ACTIVE_WINDOW;
    message.data.data32[0] = 2; // from a pager: the window manager obeys at once
    xcb_send_event(c.get(), 0, c.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    c.flush();
    EXPECT_TRUE(eventually([&] { return X11::activeWindow(c) == window; }));
}

TEST(ScreenCapture, HidesTheProgramsOwnWindowsAndShowsThemAgain)
{
    ColouredWindow below(0x3366CC);
    ColouredWindow own(0x00FF00, 250, 200, 100, 80);
    ColouredWindow elsewhere(0xFFFF00, 900, 600, 100, 80);
    X11::Connection& c = own.window.connection();
    const auto mapped = [&](xcb_window_t window) {
        auto attributes = c.reply(xcb_get_window_attributes_reply, xcb_get_window_attributes(c.get(), window));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    };
    const Point o = own.origin;
    OwnWindows::add(own.window.id());
    OwnWindows::add(elsewhere.window.id());

    // Another program's window has the focus: the capture leaves it there.
    activate(c, below.window.id());
    EXPECT_EQ(ScreenImages::capture({o.x, o.y, 100, 80}).color(50, 40), "#3366CC");
    // The capture returns once the window manager has put the window back.
    EXPECT_TRUE(mapped(own.window.id()));
    EXPECT_TRUE(mapped(elsewhere.window.id()));
    EXPECT_NO_THROW(own.window.map());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(X11::activeWindow(c), below.window.id());
    // Back to back, each capture finds the window the one before put back, and hides it again.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ScreenImages::capture({o.x + 50, o.y + 40, 1, 1}).color(0, 0), "#3366CC");
        EXPECT_TRUE(mapped(own.window.id()));
    }

    // The program's own window had it: it gets it back.
    activate(c, own.window.id());
    EXPECT_EQ(ScreenImages::capture({o.x, o.y, 100, 80}).color(50, 40), "#3366CC");
    EXPECT_TRUE(mapped(own.window.id()));
    EXPECT_TRUE(eventually([&] { return X11::activeWindow(c) == own.window.id(); }));
    OwnWindows::remove(own.window.id());
    OwnWindows::remove(elsewhere.window.id());
    EXPECT_NO_THROW(own.window.map());
    EXPECT_EQ(ScreenImages::capture({o.x + 50, o.y + 40, 1, 1}).color(0, 0), "#00FF00");
}

TEST(ScreenCapture, ChecksTheRegionBeforeReading)
{
    struct Case
    {
        Rect region;
        const char* message;
    };
    const char* size = "Choose a capture region up to 64 megapixels.";
    const char* oneDisplay = "The capture region must fit within one connected display. Split regions spanning "
                             "displays into separate actions.";
    const Case cases[] = {
        {{0, 0, 0, 10}, size},
        {{10, 10, -10, 0}, size},
        {{0, 0, -0.0, 10}, size},
        {{0, 0, -8001, -8000}, size},
        // Negative sizes count as their magnitude, reaching left or up from the origin.
        {{10, 10, -10, -10}, "(no error)"},
        {{1920, 1080, -20, -10}, "(no error)"},
        {{0, 0, 10, -1}, oneDisplay},
        {{5, 0, -10, 10}, oneDisplay},
        {{0, 0, 8001, 8000}, size},
        {{0, 0, std::nan(""), 1}, size},
        {{1900, 0, 20, 10}, "(no error)"},
        {{1900, 1070, 20, 10}, "(no error)"},
        {{1901, 0, 20, 10}, oneDisplay},
        {{-1, 0, 10, 10}, oneDisplay},
        {{0, 1075, 10, 10}, oneDisplay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.region.x) + ", " + std::to_string(c.region.y) + ", " +
                     std::to_string(c.region.width) + " x " + std::to_string(c.region.height));
        EXPECT_EQ(errorMessage([&] { ScreenImages::capture(c.region); }), c.message);
    }

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(ScreenImages::capture({0, 0, 10, 10}, stopped.get_token()), Cancelled);
    // The stop is looked at before the region.
    EXPECT_THROW(ScreenImages::capture({0, 0, 0, 10}, stopped.get_token()), Cancelled);
}

TEST(ScreenCapture, RegionAcrossTwoMonitorsIsRefused)
{
    // The outer server has no window manager and no other test looks at its monitors.
    const char* outer = std::getenv("KEYLOOM_TEST_OUTER_DISPLAY");
    if (!outer)
        GTEST_SKIP() << "needs scripts/x11-session";
    Keyloom::Test::ScopedDisplay display(outer);
    const std::string xrandr = std::string("DISPLAY=") + outer + " xrandr ";
    ASSERT_EQ(std::system((xrandr + "--setmonitor keyloom-left 960/254x1080/286+0+0 screen >/dev/null 2>&1 && " +
                           xrandr + "--setmonitor keyloom-right 960/254x1080/286+960+0 none >/dev/null 2>&1")
                              .c_str()),
              0);
    const char* oneDisplay = "The capture region must fit within one connected display. Split regions spanning "
                             "displays into separate actions.";
    const std::string across = errorMessage([] { ScreenImages::capture({950, 100, 20, 20}); });
    const std::string leftEdge = errorMessage([] { ScreenImages::capture({940, 100, 20, 20}); });
    const std::string right = errorMessage([] { ScreenImages::capture({960, 100, 960, 20}); });
    std::system(
        (xrandr + "--delmonitor keyloom-left >/dev/null 2>&1; " + xrandr + "--delmonitor keyloom-right >/dev/null 2>&1")
            .c_str());
    EXPECT_EQ(across, oneDisplay);
    EXPECT_EQ(leftEdge, "(no error)");
    EXPECT_EQ(right, "(no error)");
}

TEST(ScreenCapture, NoReachableDisplayMeansNoAccess)
{
    Keyloom::Test::ScopedDisplay display(":4095");
    EXPECT_EQ(errorMessage([] {
                  ScreenImages::capture({0, 0, 1, 1});
              }),
              "Pixel, image and screenshot actions need an X11 desktop whose screen Keyloom can read.");
}

} // namespace
} // namespace Keyloom
