#include "desktop/ScreenImages.h"

#include "core/Limits.h"
#include "core/Models.h"
#include "core/Storage.h"
#include "desktop/OwnWindows.h"
#include "desktop/Permissions.h"
#include "desktop/StopWait.h"
#include "desktop/x11/DisplayQueries.h"
#include "desktop/x11/Probes.h"
#include "desktop/x11/ScreenCapture.h"
#include "desktop/x11/ThreadConnection.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace Keyloom::ScreenImages {
namespace {

// Once the window manager has taken the hidden windows' frames down, the windows below are repainted by their
// clients after the exposure; this is how long a capture gives them. Only captures that hid a window wait.
constexpr auto repaintTime = std::chrono::milliseconds(60);

bool sizeWithinLimits(std::int64_t width, std::int64_t height)
{
    return width >= 1 && width <= Limits::maxSide && height >= 1 && height <= Limits::maxSide &&
           width * height <= Limits::maxPixels;
}

// The decoded image as a buffer of its own pixel size with premultiplied alpha. The stored values are kept as they
// are, whatever colour space the file names: an X screen has none, and captures are never converted either, so a
// template cut from the screen by a tool that tags its files (ImageMagick writes gamma and chromaticity into every
// PNG) still matches the screen exactly.
PixelBuffer bufferFromImage(const QImage& image)
{
    const std::int64_t width = image.width(), height = image.height();
    if (!sizeWithinLimits(width, height))
        throw MacroError("Image exceeds 64 megapixels.");
    const QImage converted = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    if (converted.isNull() || converted.width() != width || converted.height() != height)
        throw MacroError("Could not decode image pixels.");
    std::vector<std::uint8_t> rgba(std::size_t(width * height * 4));
    for (std::int64_t y = 0; y < height; ++y)
        std::memcpy(rgba.data() + y * width * 4, converted.constScanLine(int(y)), std::size_t(width * 4));
    return PixelBuffer(width, height, std::move(rgba));
}

} // namespace

PixelBuffer capture(Rect region, std::stop_token stop)
{
    X11::Connection* connection = nullptr;
    try {
        connection = &X11::threadConnection();
    } catch (const X11::X11Error&) {
        throw MacroError(Permissions::screenMessage);
    }
    if (!X11::canReadRoot(*connection))
        throw MacroError(Permissions::screenMessage);
    throwIfStopped(stop);
    // A negative width or height counts as its magnitude, reaching left or up from the origin.
    if (region.width < 0) {
        region.x += region.width;
        region.width = -region.width;
    }
    if (region.height < 0) {
        region.y += region.height;
        region.height = -region.height;
    }
    if (!(region.width > 0 && region.height > 0 && region.width * region.height <= double(Limits::maxPixels)))
        throw MacroError("Choose a capture region up to 64 megapixels.");

    std::vector<DisplaySnapshot> displays = X11::displaySnapshots(*connection);
    if (displays.empty()) {
        // Without RandR the screen is one display.
        const auto* screen = connection->screen();
        displays.push_back({"", 0, 0, double(screen->width_in_pixels), double(screen->height_in_pixels), 1.0});
    }
    const auto fits = [&](const DisplaySnapshot& d) {
        return d.x <= region.x && d.y <= region.y && region.x + region.width <= d.x + d.width &&
               region.y + region.height <= d.y + d.height;
    };
    if (std::none_of(displays.begin(), displays.end(), fits))
        throw MacroError("The capture region must fit within one connected display. Split regions spanning "
                         "displays into separate actions.");

    // Displays have whole-pixel bounds, so the pixels from floor(x) spanning ceil(width) stay on the display.
    const int x = int(std::floor(region.x)), y = int(std::floor(region.y));
    const int width = int(std::ceil(region.width)), height = int(std::ceil(region.height));
    if (!sizeWithinLimits(width, height))
        throw MacroError("Choose a capture region up to 64 megapixels.");
    std::vector<std::uint8_t> pixels;
    {
        X11::HiddenWindows hidden(*connection, OwnWindows::list(),
                                  Rect{double(x), double(y), double(width), double(height)}, stop);
        if (hidden.hiddenCount() > 0)
            sleepFor(repaintTime, stop);
        pixels = X11::readRootPixels(*connection, x, y, width, height);
    }
    throwIfStopped(stop);
    return PixelBuffer(width, height, std::move(pixels));
}

void save(const PixelBuffer& image, const std::filesystem::path& file)
{
    const QImage view(image.data(), int(image.width()), int(image.height()), qsizetype(image.width() * 4),
                      QImage::Format_RGBA8888_Premultiplied);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (view.isNull() || !writer.write(view) || png.isEmpty())
        throw MacroError("PNG encoding failed.");
    MacroStorage::atomicWrite(std::string_view(png.constData(), std::size_t(png.size())), file);
}

PixelBuffer load(const std::filesystem::path& file)
{
    const std::string bytes = MacroStorage::readBounded(file);
    // The size is checked below before decoding; Qt's own cap (128 MB of decoded pixels) would otherwise refuse
    // images inside the limits. Eight bytes a pixel covers 16-bit formats.
    static const bool allocationLimitSet = [] {
        QImageReader::setAllocationLimit(int(Limits::maxPixels * 8 / (1024 * 1024)) + 1);
        return true;
    }();
    (void)allocationLimitSet;

    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || !sizeWithinLimits(size.width(), size.height()))
        throw MacroError("Unsupported template or image dimensions.");
    const QImage image = reader.read();
    if (image.isNull())
        throw MacroError("Unsupported template or image dimensions.");
    return bufferFromImage(image);
}

} // namespace Keyloom::ScreenImages
