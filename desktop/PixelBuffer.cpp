#include "desktop/PixelBuffer.h"

#include "core/Limits.h"
#include "core/Models.h"

#include <cstdio>
#include <stdexcept>

namespace Keyloom {

PixelBuffer::PixelBuffer(std::int64_t width, std::int64_t height, std::vector<std::uint8_t> rgba)
    : m_width(width), m_height(height), m_rgba(std::move(rgba))
{
    const bool sides = width >= 1 && width <= Limits::maxSide && height >= 1 && height <= Limits::maxSide;
    if (!sides || width * height > Limits::maxPixels ||
        static_cast<std::uint64_t>(m_rgba.size()) != static_cast<std::uint64_t>(width * height * 4))
        throw MacroError("Invalid image dimensions.");
}

std::string PixelBuffer::color(std::int64_t x, std::int64_t y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        throw std::out_of_range("Pixel position outside the image.");
    const std::uint8_t* pixel = m_rgba.data() + (y * m_width + x) * 4;
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", pixel[0], pixel[1], pixel[2]);
    return text;
}

} // namespace Keyloom
