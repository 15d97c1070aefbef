#include "desktop/ImageSearch.h"

#include "core/Models.h"
#include "desktop/ImageSearchKernel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace Keyloom::ImageSearch {
namespace Detail {

#if defined(__x86_64__)
RowScan scanRowAvx2(const Plan& plan, std::int64_t y, std::int64_t base);
#endif

namespace {

struct Scalar
{
    static constexpr std::int64_t width = 1;
    static unsigned probeMask(const Plan& plan, const std::uint8_t* candidate)
    {
        return probesMatch(plan, candidate) ? 1u : 0u;
    }
    static std::int64_t firstMismatch(const std::uint8_t* pattern, const std::uint8_t* image, std::int64_t length,
                                      std::uint8_t tolerance)
    {
        return scalarFirstMismatch(pattern, image, length, tolerance);
    }
};

#if defined(__x86_64__)
// SSE2 is part of every x86-64 processor: four candidates or template pixels per step.
struct Sse2
{
    static constexpr std::int64_t width = 4;

    static unsigned passMask(__m128i a, __m128i b, __m128i tolerance)
    {
        const __m128i difference = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
        const __m128i excess = _mm_subs_epu8(difference, tolerance);
        const __m128i pass = _mm_cmpeq_epi32(excess, _mm_setzero_si128());
        return unsigned(_mm_movemask_ps(_mm_castsi128_ps(pass)));
    }

    static unsigned probeMask(const Plan& plan, const std::uint8_t* candidate)
    {
        const __m128i tolerance = _mm_set1_epi32(int(plan.toleranceWord));
        unsigned mask = 0xF;
        for (int p = 0; p < 3; ++p) {
            const __m128i pixels =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(candidate + plan.probeOffset[p] * 4));
            mask &= passMask(pixels, _mm_set1_epi32(int(plan.probeColor[p])), tolerance);
            if (mask == 0)
                break;
        }
        return mask;
    }

    static std::int64_t firstMismatch(const std::uint8_t* pattern, const std::uint8_t* image, std::int64_t length,
                                      std::uint8_t tolerance)
    {
        const __m128i tolerances = _mm_set1_epi32(int(std::uint32_t(tolerance) * 0x010101u | 0xFF000000u));
        std::int64_t i = 0;
        for (; i + 4 <= length; i += 4) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + i * 4));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(image + i * 4));
            const unsigned pass = passMask(a, b, tolerances);
            if (pass != 0xF)
                return i + __builtin_ctz(~pass);
        }
        return i + scalarFirstMismatch(pattern + i * 4, image + i * 4, length - i, tolerance);
    }
};
#endif

using RowScanner = RowScan (*)(const Plan&, std::int64_t, std::int64_t);

RowScan scanRowScalar(const Plan& plan, std::int64_t y, std::int64_t base)
{
    return scanRow<Scalar>(plan, y, base);
}

#if defined(__x86_64__)
RowScan scanRowSse2(const Plan& plan, std::int64_t y, std::int64_t base)
{
    return scanRow<Sse2>(plan, y, base);
}
#endif

bool stopRequested(const void* state)
{
    return static_cast<const std::stop_token*>(state)->stop_requested();
}

bool avx2Supported()
{
#if defined(__x86_64__)
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
#else
    return false;
#endif
}

RowScanner scannerFor(Kernel kernel)
{
    switch (kernel) {
#if defined(__x86_64__)
    case Kernel::Best:
        return avx2Supported() ? scanRowAvx2 : scanRowSse2;
    case Kernel::Avx2:
        return scanRowAvx2;
    case Kernel::Sse2:
        return scanRowSse2;
#else
    case Kernel::Best:
#endif
    default:
        return scanRowScalar;
    }
}

// Rows are handed out in order, a few at a time; finished rows are merged strictly in row order, so the first
// match, the work count and the limit are those of the plain top-to-bottom scan. A worker never starts rows below
// one already known to hold a match or to end the search. Blocks are sized from the work the last block took
// (the first is one row), so cheap rows go out in dozens and rows full of near-matches one by one, and little is
// scanned past the end.
class ParallelScan
{
public:
    // Scans rows from `firstRow` on; `workBefore` is the exact work of the rows before it.
    ParallelScan(const Plan& plan, RowScanner scanner, std::int64_t firstRow, std::int64_t workBefore,
                 std::int64_t rows, int threads)
        : m_plan(plan), m_scanner(scanner), m_rows(rows),
          m_maxBlock(std::max<std::int64_t>(1, (rows - firstRow) / (threads * 4))),
          m_results(static_cast<std::size_t>(rows)), m_done(static_cast<std::size_t>(rows), 0), m_rowWork(blockWork),
          m_nextRow(firstRow), m_prefixWork(workBefore), m_mergedRow(firstRow), m_merged(workBefore)
    {
    }

    void work()
    {
        for (;;) {
            const std::int64_t rowWork = std::max<std::int64_t>(1, m_rowWork.load(std::memory_order_relaxed));
            const std::int64_t count = std::clamp<std::int64_t>(blockWork / rowWork, 1, m_maxBlock);
            const std::int64_t first = m_nextRow.fetch_add(count, std::memory_order_relaxed);
            if (first >= m_rows || first > m_endRow.load(std::memory_order_acquire))
                return;
            std::int64_t last = std::min(m_rows, first + count);
            std::int64_t spent = 0;
            for (std::int64_t y = first; y < last; ++y) {
                // The merged prefix plus this block's earlier rows (never merged before the block is done) is a lower
                // bound of the exact count before this row, so a row that crosses the limit from it certainly ends
                // the search; the caller then finds the exact crossing.
                const RowScan scan = m_scanner(m_plan, y, m_prefixWork.load(std::memory_order_relaxed) + spent);
                m_results[static_cast<std::size_t>(y)] = scan;
                spent += scan.work;
                if (scan.status != RowStatus::Rejected) {
                    lowerEnd(y);
                    last = y + 1;
                    break;
                }
            }
            m_rowWork.store(spent / (last - first), std::memory_order_relaxed);
            finish(first, last);
        }
    }

    // Called after every worker has returned: the row that ends the search, with the exact work before it, or
    // row −1 and the work of all rows.
    struct End
    {
        std::int64_t row = -1;
        std::int64_t workBefore = 0;
    };
    End end() const { return m_end.row < 0 ? End{-1, m_merged} : m_end; }

private:
    static constexpr std::int64_t blockWork = 200'000;

    void lowerEnd(std::int64_t y)
    {
        std::int64_t current = m_endRow.load(std::memory_order_relaxed);
        while (y < current && !m_endRow.compare_exchange_weak(current, y, std::memory_order_acq_rel)) {
        }
    }

    void finish(std::int64_t first, std::int64_t last)
    {
        std::lock_guard lock(m_mutex);
        for (std::int64_t y = first; y < last; ++y)
            m_done[static_cast<std::size_t>(y)] = 1;
        while (m_end.row < 0 && m_mergedRow < m_rows && m_done[static_cast<std::size_t>(m_mergedRow)]) {
            const RowScan& scan = m_results[static_cast<std::size_t>(m_mergedRow)];
            if (scan.status != RowStatus::Rejected || m_merged + scan.work > m_plan.workLimit) {
                m_end = {m_mergedRow, m_merged};
                lowerEnd(m_mergedRow);
                return;
            }
            m_merged += scan.work;
            ++m_mergedRow;
        }
        m_prefixWork.store(m_merged, std::memory_order_relaxed);
    }

    const Plan& m_plan;
    RowScanner m_scanner;
    std::int64_t m_rows;
    std::int64_t m_maxBlock;
    std::vector<RowScan> m_results;
    std::vector<std::uint8_t> m_done;
    std::atomic<std::int64_t> m_rowWork;
    std::atomic<std::int64_t> m_nextRow;
    std::atomic<std::int64_t> m_endRow{INT64_MAX};
    std::atomic<std::int64_t> m_prefixWork;
    std::mutex m_mutex;
    std::int64_t m_mergedRow;
    std::int64_t m_merged;
    End m_end;
};

// Helper threads kept for the process: starting threads for every search would cost about as much as a search
// of a full-HD screen. One search uses them at a time; a search that finds them busy runs on its own thread.
class HelperPool
{
public:
    static HelperPool& instance()
    {
        static HelperPool pool;
        return pool;
    }

    // Runs `scan.work()` on the caller and on up to `helpers` pool threads; false (nothing run) when another
    // search holds the pool.
    bool run(ParallelScan& scan, int helpers)
    {
        std::unique_lock busy(m_busy, std::try_to_lock);
        if (!busy.owns_lock())
            return false;
        {
            std::lock_guard lock(m_mutex);
            while (static_cast<int>(m_threads.size()) < helpers)
                m_threads.emplace_back([this](std::stop_token stop) { loop(stop); });
            m_job = &scan;
            m_wanted = helpers;
            m_running = 0;
            ++m_generation;
        }
        m_wake.notify_all();
        scan.work();
        std::unique_lock lock(m_mutex);
        // Helpers that have not picked the job up yet must not start it after this returns.
        m_wanted = 0;
        m_finished.wait(lock, [&] { return m_running == 0; });
        m_job = nullptr;
        return true;
    }

private:
    HelperPool() = default;

    void loop(std::stop_token stop)
    {
        std::uint64_t seen = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, stop, [&] { return m_generation != seen && m_wanted > 0; });
            if (stop.stop_requested())
                return;
            seen = m_generation;
            --m_wanted;
            ++m_running;
            ParallelScan* job = m_job;
            lock.unlock();
            job->work();
            lock.lock();
            if (--m_running == 0)
                m_finished.notify_all();
        }
    }

    std::mutex m_busy;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::condition_variable m_finished;
    ParallelScan* m_job = nullptr;
    int m_wanted = 0;
    int m_running = 0;
    std::uint64_t m_generation = 0;
    // Last member: the threads are stopped and joined before the state they use goes.
    std::vector<std::jthread> m_threads;
};

int threadsFor(const Options& options, std::int64_t rows, std::int64_t columns)
{
    if (options.threads > 0)
        return static_cast<int>(std::min<std::int64_t>(options.threads, rows));
    // Below a few hundred thousand candidates, starting threads costs more than it saves.
    if (rows * columns < 300'000 || rows < 8)
        return 1;
    // Asking the system reads a file each time, which costs as much as a tenth of a small search.
    static const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::min<std::int64_t>({std::int64_t(hardware), 8, rows / 4}));
}

} // namespace
} // namespace Detail

bool available(Kernel kernel)
{
    switch (kernel) {
    case Kernel::Avx2:
        return Detail::avx2Supported();
    case Kernel::Sse2:
#if defined(__x86_64__)
        return true;
#else
        return false;
#endif
    default:
        return true;
    }
}

Outcome search(const PixelBuffer& pattern, const PixelBuffer& image, std::int64_t tolerance, std::stop_token stop,
               Options options)
{
    using namespace Detail;
    if (tolerance < 0 || tolerance > 255)
        throw MacroError("Invalid image tolerance.");
    const std::int64_t tw = pattern.width(), th = pattern.height();
    const std::int64_t iw = image.width(), ih = image.height();
    if (iw < tw || ih < th)
        return {};

    std::vector<Run> runs;
    std::int64_t opaque = 0;
    const std::uint8_t* pixels = pattern.data();
    for (std::int64_t ty = 0; ty < th; ++ty) {
        for (std::int64_t tx = 0; tx < tw; ++tx) {
            if (pixels[(ty * tw + tx) * 4 + 3] < opaqueAlpha)
                continue;
            if (!runs.empty() && runs.back().patternOffset + runs.back().length == ty * tw + tx && tx > 0)
                ++runs.back().length;
            else
                runs.push_back({ty * iw + tx, ty * tw + tx, 1, opaque});
            ++opaque;
        }
    }
    if (opaque == 0)
        throw MacroError("Template needs opaque pixels.");

    Plan plan{};
    plan.image = image.data();
    plan.imageWidth = iw;
    plan.pattern = pixels;
    plan.columns = iw - tw + 1;
    const std::int64_t probeIndex[3] = {0, opaque / 2, opaque - 1};
    for (int p = 0; p < 3; ++p) {
        const auto run = std::upper_bound(runs.begin(), runs.end(), probeIndex[p],
                                          [](std::int64_t index, const Run& r) { return index < r.index; }) -
                         1;
        const std::int64_t along = probeIndex[p] - run->index;
        plan.probeOffset[p] = run->imageOffset + along;
        std::memcpy(&plan.probeColor[p], pixels + (run->patternOffset + along) * 4, 4);
    }
    plan.runs = runs.data();
    plan.runCount = static_cast<std::int64_t>(runs.size());
    plan.opaqueCount = opaque;
    plan.tolerance = static_cast<std::uint8_t>(tolerance);
    plan.toleranceWord = std::uint32_t(tolerance) * 0x010101u | 0xFF000000u;
    plan.workLimit = options.workLimit;
    plan.stopRequested = stopRequested;
    plan.stopState = &stop;

    const RowScanner scanner = scannerFor(available(options.kernel) ? options.kernel : Kernel::Scalar);
    const std::int64_t rows = ih - th + 1;
    const auto finish = [&](const RowScan& scan, std::int64_t y, std::int64_t before) -> Outcome {
        switch (scan.status) {
        case RowStatus::Match:
            return {Point{double(scan.x) + double(tw) * 0.5, double(y) + double(th) * 0.5}, before + scan.work, false};
        case RowStatus::Limit:
            return {std::nullopt, before + scan.work, true};
        case RowStatus::Cancelled:
            throw Cancelled();
        case RowStatus::Rejected:
            break;
        }
        return {std::nullopt, before + scan.work, false};
    };

    // The caller scans alone first. Waking helpers costs more than many searches take, most of all on a busy
    // machine, so they are called in (when the options allow) only once the search has run for soloTime; a
    // search that ends sooner, as one that finds its template near the top does, runs as on one thread.
    const int threads = threadsFor(options, rows, plan.columns);
    constexpr auto soloTime = std::chrono::milliseconds(1);
    const auto started = std::chrono::steady_clock::now();
    std::int64_t work = 0;
    std::int64_t y = 0;
    for (; y < rows; ++y) {
        if (threads > 1 && rows - y >= 8 && y % 16 == 0 && std::chrono::steady_clock::now() - started >= soloTime)
            break;
        const RowScan scan = scanner(plan, y, work);
        if (scan.status != RowStatus::Rejected)
            return finish(scan, y, work);
        work += scan.work;
    }
    if (y == rows)
        return {std::nullopt, work, false};

    ParallelScan parallel(plan, scanner, y, work, rows, threads);
    if (!HelperPool::instance().run(parallel, threads - 1))
        parallel.work();
    const auto end = parallel.end();
    if (end.row < 0)
        return {std::nullopt, end.workBefore, false};
    // The row was scanned from a lower bound of its starting count; scanning it again from the exact count gives
    // the exact crossing of the limit or the match.
    return finish(scanner(plan, end.row, end.workBefore), end.row, end.workBefore);
}

} // namespace Keyloom::ImageSearch
