#pragma once

// The row scanner shared by the comparison kernels. It is included by more than one translation unit, each built
// for a different instruction set, so everything here has internal linkage and touches no standard-library inline
// code: a copy compiled for AVX2 must never be merged with, or stand in for, the baseline copy at link time.

#include <cstdint>

namespace Keyloom::ImageSearch::Detail {

// A maximal horizontal stretch of opaque template pixels, in the order of the opaque list.
struct Run
{
    std::int64_t imageOffset;   // pixel offset from a candidate's top-left in the image (ty × iw + tx)
    std::int64_t patternOffset; // pixel offset in the template (ty × tw + tx)
    std::int64_t length;
    std::int64_t index; // list position of the first pixel
};

struct Plan
{
    const std::uint8_t* image;
    std::int64_t imageWidth;
    const std::uint8_t* pattern;
    std::int64_t columns; // candidate positions per row: iw − tw + 1
    std::int64_t probeOffset[3];
    std::uint32_t probeColor[3]; // the probe pixels' four bytes, as loaded from memory
    const Run* runs;
    std::int64_t runCount;
    std::int64_t opaqueCount;
    std::uint8_t tolerance;
    std::uint32_t toleranceWord; // the tolerance in the red, green and blue bytes, 255 in alpha (never compared)
    std::int64_t workLimit;
    bool (*stopRequested)(const void* state);
    const void* stopState;
};

enum class RowStatus { Rejected, Match, Limit, Cancelled };

struct RowScan
{
    RowStatus status;
    std::int64_t x;    // the matching column when status is Match
    std::int64_t work; // units spent in this row: all of it, before the match, or up to the crossing of the limit
};

namespace {

inline bool pixelMatches(const std::uint8_t* a, const std::uint8_t* b, int tolerance)
{
    for (int c = 0; c < 3; ++c) {
        const int d = int(a[c]) - int(b[c]);
        if (d > tolerance || d < -tolerance)
            return false;
    }
    return true;
}

inline bool probesMatch(const Plan& plan, const std::uint8_t* candidate)
{
    for (int p = 0; p < 3; ++p) {
        const std::uint8_t* color = reinterpret_cast<const std::uint8_t*>(&plan.probeColor[p]);
        if (!pixelMatches(candidate + plan.probeOffset[p] * 4, color, plan.tolerance))
            return false;
    }
    return true;
}

inline std::int64_t scalarFirstMismatch(const std::uint8_t* pattern, const std::uint8_t* image, std::int64_t length,
                                        int tolerance)
{
    for (std::int64_t i = 0; i < length; ++i)
        if (!pixelMatches(pattern + i * 4, image + i * 4, tolerance))
            return i;
    return length;
}

// The opaque list position of the first pixel that differs at `candidate`, or the list's length when all match.
// `workBefore` is the search's work count before this candidate: a stop is looked at wherever the plain search
// would look, when work + 4 + k is a multiple of 8,192 for a position k this comparison reaches.
template <typename K>
inline std::int64_t firstMismatch(const Plan& plan, const std::uint8_t* candidate, std::int64_t workBefore,
                                  bool& cancelled)
{
    for (std::int64_t r = 0; r < plan.runCount; ++r) {
        const Run& run = plan.runs[r];
        const std::int64_t first = workBefore + 4 + run.index;
        const std::int64_t last = first + run.length - 1;
        if ((first % 8192 == 0 || first / 8192 != last / 8192) && plan.stopRequested(plan.stopState)) {
            cancelled = true;
            return 0;
        }
        const std::int64_t at = K::firstMismatch(plan.pattern + run.patternOffset * 4, candidate + run.imageOffset * 4,
                                                 run.length, plan.tolerance);
        if (at < run.length)
            return run.index + at;
    }
    return plan.opaqueCount;
}

// Scans candidate row y from column 0. `base` is the work count before the row; the limit is judged against
// base + the row's own work, so with an exact base a Limit result carries the exact crossing count.
template <typename K>
RowScan scanRow(const Plan& plan, std::int64_t y, std::int64_t base)
{
    if (plan.stopRequested(plan.stopState))
        return {RowStatus::Cancelled, 0, 0};
    const std::uint8_t* row = plan.image + y * plan.imageWidth * 4;
    std::int64_t work = 0;
    std::int64_t x = 0;
    while (x < plan.columns) {
        // Kernels that can test a whole block of candidates against the first probe at once skip blocks where
        // none passes: each such candidate costs the three units of a rejected one, as in the plain search.
        if constexpr (requires { K::block; }) {
            if (x + K::block <= plan.columns && base + work + 3 * K::block <= plan.workLimit &&
                K::noneNearFirstProbe(plan, row + x * 4)) {
                work += 3 * K::block;
                x += K::block;
                continue;
            }
        }
        unsigned mask;
        std::int64_t count;
        if (x + K::width <= plan.columns) {
            mask = K::probeMask(plan, row + x * 4);
            count = K::width;
        } else {
            mask = probesMatch(plan, row + x * 4) ? 1u : 0u;
            count = 1;
        }
        if (mask == 0) {
            if (base + work + 3 * count > plan.workLimit) {
                work += 3 * ((plan.workLimit - base - work) / 3 + 1);
                return {RowStatus::Limit, 0, work};
            }
            work += 3 * count;
            x += count;
            continue;
        }
        for (std::int64_t i = 0; i < count; ++i) {
            if (mask & (1u << i)) {
                bool cancelled = false;
                const std::int64_t k = firstMismatch<K>(plan, row + (x + i) * 4, base + work, cancelled);
                if (cancelled)
                    return {RowStatus::Cancelled, 0, work};
                if (k == plan.opaqueCount)
                    return {RowStatus::Match, x + i, work};
                work += k + 4;
            } else {
                work += 3;
            }
            if (base + work > plan.workLimit)
                return {RowStatus::Limit, 0, work};
        }
        x += count;
    }
    return {RowStatus::Rejected, 0, work};
}

} // namespace
} // namespace Keyloom::ImageSearch::Detail
