#pragma once

// Decoded pixels in the one layout every image user shares: 8-bit sRGB, four bytes per pixel in the order red,
// green, blue, alpha, colour premultiplied by alpha, rows top to bottom with no padding; pixel (x, y) starts at
// byte (y × width + x) × 4. The invariants (1 to 32,768 pixels a side, at most 64,000,000 pixels, exactly
// width × height × 4 bytes) hold for every buffer: the constructor checks them and nothing changes them later.
// A plain value; safe to share between threads for reading.

#include <cstdint>
#include <string>
#include <vector>

namespace Keyloom {

class PixelBuffer
{
public:
    // Throws MacroError "Invalid image dimensions." when the fields violate the invariants.
    PixelBuffer(std::int64_t width, std::int64_t height, std::vector<std::uint8_t> rgba);

    std::int64_t width() const noexcept { return m_width; }
    std::int64_t height() const noexcept { return m_height; }
    const std::vector<std::uint8_t>& rgba() const noexcept { return m_rgba; }
    const std::uint8_t* data() const noexcept { return m_rgba.data(); }

    // The colour text "#RRGGBB" (upper-case digits, alpha ignored) of pixel (x, y). Throws std::out_of_range for a
    // position outside the buffer.
    std::string color(std::int64_t x, std::int64_t y) const;

    friend bool operator==(const PixelBuffer&, const PixelBuffer&) = default;

private:
    std::int64_t m_width;
    std::int64_t m_height;
    std::vector<std::uint8_t> m_rgba;
};

} // namespace Keyloom
