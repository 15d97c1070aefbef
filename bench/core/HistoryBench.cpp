#include "core/History.h"

#include "bench/Timing.h"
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

// One undo and one redo. The baseline interleaved with them is what they must do at least: two decodes and
// two encodes of the same document.
void UndoRedo250k(benchmark::State& state)
{
    const MacroDocument before = largeDocument();
    MacroDocument after = before;
    after.steps.pop_back();
    const std::string encoded = MacroStorage::encode(before);
    History history;
    history.push(before);
    MacroDocument shown = after;
    Bench::interleave(
        state,
        [&] {
            shown = history.undo(shown);
            shown = history.redo(shown);
        },
        [&] {
            for (int i = 0; i < 2; ++i)
                benchmark::DoNotOptimize(MacroStorage::encode(MacroStorage::decode(encoded, false)));
        })
        .report(state, "x_two_decode_encode");
    state.counters["snapshot_MiB"] = static_cast<double>(history.pastBytes()) / (1 << 20);
}
BENCHMARK(UndoRedo250k)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
} // namespace Keyloom
