#include "core/History.h"

#include "core/Storage.h"

#include <benchmark/benchmark.h>

namespace Keyloom {
namespace {

// 250,000 steps of recorded-looking input: moves, clicks and keys with varied positions.
MacroDocument largeDocument()
{
    MacroDocument d;
    d.steps.reserve(250'000);
    const StepKind kinds[] = {StepKind::MouseMove, StepKind::MouseDown, StepKind::MouseUp, StepKind::KeyDown,
                              StepKind::KeyUp};
    for (int i = 0; i < 250'000; ++i) {
        MacroStep s;
        s.kind = kinds[i % 5];
        s.x = (i * 37) % 1920 + 0.5;
        s.y = (i * 53) % 1080;
        s.delayMs = i % 40;
        s.keyCode = i % 100;
        d.steps.push_back(s);
    }
    return d;
}

// One undo and one redo; the baseline in the same run is what they must do at least, one decode and one
// encode of the same document.
void UndoRedo250k(benchmark::State& state)
{
    const MacroDocument before = largeDocument();
    MacroDocument after = before;
    after.steps.pop_back();
    History history;
    history.push(before);
    MacroDocument shown = after;
    for (auto _ : state) {
        shown = history.undo(shown);
        shown = history.redo(shown);
    }
    state.counters["snapshot_MiB"] = static_cast<double>(history.pastBytes()) / (1 << 20);
}
BENCHMARK(UndoRedo250k)->Unit(benchmark::kMillisecond);

void BaselineEncodeDecode250k(benchmark::State& state)
{
    const MacroDocument document = largeDocument();
    const std::string encoded = MacroStorage::encode(document);
    for (auto _ : state) {
        MacroDocument decoded = MacroStorage::decode(encoded, false);
        std::string again = MacroStorage::encode(decoded);
        benchmark::DoNotOptimize(again);
    }
}
BENCHMARK(BaselineEncodeDecode250k)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Keyloom
