// The AVX2 comparison kernel: eight candidates or template pixels per step. This file alone is compiled with
// -mavx2 (desktop/CMakeLists.txt; GCC and clang alike), so the row scanner instantiated here is built for AVX2 as a
// whole; the scanner has internal linkage and uses no standard-library inline code, so nothing compiled here can
// replace baseline code elsewhere.
#if defined(__x86_64__)
#include "desktop/ImageSearchKernel.h"

#include <immintrin.h>

namespace Keyloom::ImageSearch::Detail {
namespace {

struct Avx2
{
    static constexpr std::int64_t width = 8;

    // Bit i set when pixel i of `a` is within the tolerance of pixel i of `b`.
    static unsigned passMask(__m256i a, __m256i b, __m256i tolerance)
    {
        const __m256i difference = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
        const __m256i excess = _mm256_subs_epu8(difference, tolerance);
        const __m256i pass = _mm256_cmpeq_epi32(excess, _mm256_setzero_si256());
        return unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(pass)));
    }

    static unsigned probeMask(const Plan& plan, const std::uint8_t* candidate)
    {
        const __m256i tolerance = _mm256_set1_epi32(int(plan.toleranceWord));
        unsigned mask = 0xFF;
        for (int p = 0; p < 3; ++p) {
            const __m256i pixels =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(candidate + plan.probeOffset[p] * 4));
            mask &= passMask(pixels, _mm256_set1_epi32(int(plan.probeColor[p])), tolerance);
            if (mask == 0)
                break;
        }
        return mask;
    }

    // Four vectors of candidates against the first probe, with one branch for the four.
    static constexpr std::int64_t block = 32;
    static bool noneNearFirstProbe(const Plan& plan, const std::uint8_t* candidate)
    {
        const __m256i tolerance = _mm256_set1_epi32(int(plan.toleranceWord));
        const __m256i color = _mm256_set1_epi32(int(plan.probeColor[0]));
        const std::uint8_t* at = candidate + plan.probeOffset[0] * 4;
        __m256i excess = _mm256_set1_epi32(-1);
        for (int v = 0; v < 4; ++v) {
            const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32 * v));
            const __m256i difference =
                _mm256_or_si256(_mm256_subs_epu8(pixels, color), _mm256_subs_epu8(color, pixels));
            // A pixel passes when all four of its bytes are within the tolerance; min keeps a zero word.
            excess = _mm256_min_epu32(excess, _mm256_subs_epu8(difference, tolerance));
        }
        return _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(excess, _mm256_setzero_si256()))) == 0;
    }

    static std::int64_t firstMismatch(const std::uint8_t* pattern, const std::uint8_t* image, std::int64_t length,
                                      std::uint8_t tolerance)
    {
        const std::uint32_t word = std::uint32_t(tolerance) * 0x010101u | 0xFF000000u;
        const __m256i tolerances = _mm256_set1_epi32(int(word));
        std::int64_t i = 0;
        for (; i + 8 <= length; i += 8) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pattern + i * 4));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(image + i * 4));
            const unsigned pass = passMask(a, b, tolerances);
            if (pass != 0xFF)
                return i + __builtin_ctz(~pass);
        }
        return i + scalarFirstMismatch(pattern + i * 4, image + i * 4, length - i, tolerance);
    }
};

} // namespace

RowScan scanRowAvx2(const Plan& plan, std::int64_t y, std::int64_t base)
{
    return scanRow<Avx2>(plan, y, base);
}

} // namespace Keyloom::ImageSearch::Detail
#endif
