// Playback of zero-delay Move mouse steps through the real engine and NativeAutomation; run inside
// scripts/x11-session.
//
// ZeroDelayMoves: a document of 10,000 Move mouse steps without delays, played from the engine's start to its end
// (held input released, every request processed by the server), against one xdotool process chaining the same
// moves (`xdotool mousemove x y mousemove x y …`), interleaved. Both must leave the pointer on the last position,
// which alternates between two corners from one round to the next.

#include "core/Playback.h"
#include "desktop/NativeAutomation.h"
#include "desktop/x11/Connection.h"

#include "bench/Timing.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace Keyloom {
namespace {

constexpr int moveCount = 10'000;

// The positions of one round: a walk over the screen ending on one of two corners.
std::vector<std::pair<int, int>> movePath(int round)
{
    std::vector<std::pair<int, int>> path;
    path.reserve(moveCount);
    for (int i = 0; i < moveCount - 1; ++i)
        path.emplace_back(100 + (i % 97) * 9, 100 + (i / 97 % 80) * 7);
    path.emplace_back(round % 2 == 0 ? std::pair{40, 30} : std::pair{1000, 700});
    return path;
}

MacroDocument moveDocument(const std::vector<std::pair<int, int>>& path)
{
    MacroDocument document;
    document.playback.startDelayMs = 0;
    for (const auto& [x, y] : path) {
        MacroStep move;
        move.kind = StepKind::MouseMove;
        move.delayMs = 0;
        move.x = x;
        move.y = y;
        document.steps.push_back(std::move(move));
    }
    return document;
}

bool runXdotool(const std::vector<std::pair<int, int>>& path)
{
    std::vector<std::string> words{"xdotool"};
    words.reserve(path.size() * 3 + 1);
    for (const auto& [x, y] : path) {
        words.emplace_back("mousemove");
        words.push_back(std::to_string(x));
        words.push_back(std::to_string(y));
    }
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool pointerAt(X11::Connection& connection, std::pair<int, int> position)
{
    auto pointer = connection.reply(xcb_query_pointer_reply, xcb_query_pointer(connection.get(), connection.root()));
    return pointer && pointer->root_x == position.first && pointer->root_y == position.second;
}

void ZeroDelayMoves(benchmark::State& state)
{
    X11::Connection observer;
    auto automation = std::make_shared<NativeAutomation>();
    PlaybackEngine engine(automation);
    Bench::Paired paired;
    int round = 0;
    for (auto _ : state) {
        const std::vector<std::pair<int, int>> ours = movePath(round++);
        const MacroDocument document = moveDocument(ours);
        const double own =
            Bench::seconds([&] { engine.run(document, 0, false, std::nullopt, [](const PlaybackProgress&) {}, {}); });
        if (!pointerAt(observer, ours.back())) {
            state.SkipWithError("playback left the pointer elsewhere");
            break;
        }
        const std::vector<std::pair<int, int>> theirs = movePath(round++);
        bool moved = false;
        const double baseline = Bench::seconds([&] { moved = runXdotool(theirs); });
        if (!moved || !pointerAt(observer, theirs.back())) {
            state.SkipWithError("xdotool failed or left the pointer elsewhere");
            break;
        }
        state.SetIterationTime(own);
        paired.add(own, baseline);
    }
    if (paired.size() == 0)
        return;
    state.counters["moves_per_s"] = moveCount / paired.ownMedian();
    state.counters["xdotool_moves_per_s"] = moveCount / paired.baselineMedian();
    // Moves a second of ours over xdotool's: the baseline's time over ours.
    paired.report(state, "ratio_vs_xdotool", Bench::Ratio::BaselineOverOwn);
}
BENCHMARK(ZeroDelayMoves)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

} // namespace
} // namespace Keyloom
