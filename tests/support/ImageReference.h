#pragma once

// The image search written out candidate by candidate, exactly as the matching rules read: the yardstick for the
// tuned search in tests and benchmarks. Header-only so that the core tests, which have no image types, need
// nothing from it.

#include "core/Models.h"
#include "desktop/Geometry.h"
#include "desktop/PixelBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stop_token>
#include <vector>

namespace Keyloom::Test {

struct ReferenceOutcome
{
    std::optional<Point> point;
    std::int64_t work = 0;
    bool limitExceeded = false;
};

inline ReferenceOutcome referenceFind(const PixelBuffer& pattern, const PixelBuffer& image, std::int64_t tolerance,
                                      std::stop_token stop = {}, std::int64_t workLimit = 200'000'000)
{
    if (tolerance < 0 || tolerance > 255)
        throw MacroError("Invalid image tolerance.");
    const std::int64_t tw = pattern.width(), th = pattern.height(), iw = image.width(), ih = image.height();
    if (iw < tw || ih < th)
        return {};
    const std::uint8_t* t = pattern.data();
    const std::uint8_t* im = image.data();
    std::vector<std::int64_t> opaque;
    for (std::int64_t offset = 0; offset < tw * th * 4; offset += 4)
        if (t[offset + 3] >= 250)
            opaque.push_back(offset);
    if (opaque.empty())
        throw MacroError("Template needs opaque pixels.");
    const auto n = static_cast<std::int64_t>(opaque.size());
    const std::int64_t probes[3] = {opaque[0], opaque[static_cast<std::size_t>(n / 2)],
                                    opaque[static_cast<std::size_t>(n - 1)]};
    const auto matches = [&](std::int64_t templateOffset, std::int64_t x, std::int64_t y) {
        const std::int64_t tx = (templateOffset / 4) % tw, ty = (templateOffset / 4) / tw;
        const std::uint8_t* a = t + templateOffset;
        const std::uint8_t* b = im + ((y + ty) * iw + (x + tx)) * 4;
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(a[c]) - int(b[c])) > tolerance)
                return false;
        return true;
    };
    std::int64_t work = 0;
    for (std::int64_t y = 0; y <= ih - th; ++y) {
        if (stop.stop_requested())
            throw Cancelled();
        for (std::int64_t x = 0; x <= iw - tw; ++x) {
            bool probesPass = true;
            for (std::int64_t probe : probes)
                if (!matches(probe, x, y)) {
                    probesPass = false;
                    break;
                }
            bool rejected = false;
            if (!probesPass) {
                work += 3;
                rejected = true;
            } else {
                for (std::int64_t k = 0; k < n; ++k) {
                    if ((work + 4 + k) % 8192 == 0 && stop.stop_requested())
                        throw Cancelled();
                    if (!matches(opaque[static_cast<std::size_t>(k)], x, y)) {
                        work += k + 4;
                        rejected = true;
                        break;
                    }
                }
                if (!rejected)
                    return {Point{double(x) + double(tw) * 0.5, double(y) + double(th) * 0.5}, work, false};
            }
            if (work > workLimit)
                return {std::nullopt, work, true};
        }
    }
    return {std::nullopt, work, false};
}

} // namespace Keyloom::Test
