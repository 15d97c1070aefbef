// A portable export of a 250,000-step macro that reads 100 files of 1 MB, against what it cannot avoid: saving
// the macro and one bounded read and one atomic write per file, timed in the same iteration (the two alternate
// which goes first). Target: ratio, the median of the paired ratios export / baseline, <= 1.2; ratio_min and
// ratio_max give the range.

#include "core/Storage.h"
#include "desktop/Sharing.h"

#include "bench/Timing.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace Keyloom {
namespace {

namespace fs = std::filesystem;

constexpr int assetCount = 100;
constexpr std::size_t assetBytes = 1'000'000;
constexpr std::size_t stepCount = 250'000;

using Bench::seconds;

class Scratch
{
public:
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "keyloom-export-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// A recording-like mix of moves, clicks, keys and typed text, with half of the files read by Find image steps
// and half by For each CSV row loops, spread through the macro.
MacroDocument generate(const fs::path& assets)
{
    std::mt19937_64 random(7);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
    MacroDocument document;
    document.name = "Export benchmark";
    document.steps.reserve(stepCount);
    const std::size_t spacing = stepCount / assetCount;
    int asset = 0;
    while (document.steps.size() < stepCount) {
        MacroStep s;
        s.delayMs = pick(400);
        if (document.steps.size() % spacing == 0 && asset < assetCount) {
            const fs::path file = assets / ("asset-" + std::to_string(asset) + (asset % 2 ? ".csv" : ".png"));
            s.target = file.string();
            if (asset % 2) {
                s.kind = StepKind::CsvLoop;
                MacroStep end;
                end.kind = StepKind::EndLoop;
                document.steps.push_back(std::move(s));
                document.steps.push_back(std::move(end));
            } else {
                s.kind = StepKind::WaitImage;
                s.width = 200;
                s.height = 100;
                document.steps.push_back(std::move(s));
            }
            ++asset;
            continue;
        }
        const int roll = pick(100);
        if (roll < 60) {
            s.kind = StepKind::MouseMove;
            s.x = pick(3840) + pick(65536) / 65536.0;
            s.y = pick(2160) + pick(65536) / 65536.0;
        } else if (roll < 75) {
            s.kind = roll % 2 ? StepKind::MouseDown : StepKind::MouseUp;
            s.x = pick(3840);
            s.y = pick(2160);
        } else if (roll < 92) {
            s.kind = roll % 2 ? StepKind::KeyDown : StepKind::KeyUp;
            s.keyCode = pick(128);
        } else {
            s.kind = StepKind::TypeText;
            s.text = "Hello, world number " + std::to_string(document.steps.size());
        }
        document.steps.push_back(std::move(s));
    }
    return document;
}

void PortableExport250kWith100Assets(benchmark::State& state)
{
    Scratch scratch;
    const fs::path assets = scratch.path() / "assets";
    fs::create_directories(assets);
    std::mt19937_64 random(11);
    std::string bytes(assetBytes, '\0');
    const MacroDocument document = generate(assets);
    std::vector<fs::path> files;
    for (const MacroStep& s : document.steps) {
        if (s.kind != StepKind::CsvLoop && s.kind != StepKind::WaitImage)
            continue;
        std::generate(bytes.begin(), bytes.end(), [&] { return static_cast<char>(random()); });
        MacroStorage::atomicWrite(bytes, s.target);
        files.emplace_back(s.target);
    }
    if (files.size() != assetCount || document.steps.size() != stepCount) {
        state.SkipWithError("the generated macro does not have the intended shape");
        return;
    }
    const fs::path destination = scratch.path() / "exports";
    const fs::path baselineFolder = scratch.path() / "baseline";

    const auto exportOnce = [&] {
        const fs::path folder = PortableExport::exportMacro(document, std::nullopt, destination, std::nullopt);
        benchmark::DoNotOptimize(folder);
    };
    const auto baselineOnce = [&] {
        MacroStorage::save(document, baselineFolder / "macro.klom", false);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string data = MacroStorage::readBounded(files[i]);
            MacroStorage::atomicWrite(data, baselineFolder / "Assets" /
                                                (std::to_string(i) + "-" + files[i].filename().string()));
        }
    };

    // Interleaved pairs, the order swapped every round so that neither side always runs on a warmer cache.
    Bench::Paired paired;
    bool exportFirst = true;
    for (auto _ : state) {
        double e = 0, b = 0;
        if (exportFirst) {
            e = seconds(exportOnce);
            b = seconds(baselineOnce);
        } else {
            b = seconds(baselineOnce);
            e = seconds(exportOnce);
        }
        exportFirst = !exportFirst;
        state.SetIterationTime(e);
        paired.add(e, b);
        // Each round starts from the same empty folders.
        fs::remove_all(destination);
        fs::remove_all(baselineFolder);
    }
    paired.report(state, "ratio", Bench::Ratio::OwnOverBaseline, "export_ms", "baseline_ms");
}
BENCHMARK(PortableExport250kWith100Assets)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

} // namespace
} // namespace Keyloom
