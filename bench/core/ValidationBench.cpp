#include "core/Validation.h"

#include "bench/Timing.h"

#include <benchmark/benchmark.h>

namespace Keyloom {
namespace {

MacroStep make(StepKind kind)
{
    MacroStep s;
    s.kind = kind;
    return s;
}

// 250,000 steps: 63 nested blocks (Ifs with Else and loops alternating), then repeated runs of mixed
// actions, labels with jumps and small If/Else blocks inside the innermost block (64 deep).
MacroDocument mixedDocument()
{
    MacroDocument d;
    d.steps.reserve(static_cast<std::size_t>(MacroValidator::maxActions));
    for (int depth = 0; depth < 63; ++depth)
        d.steps.push_back(make(depth % 2 == 0 ? StepKind::Loop : StepKind::IfVariable));
    std::size_t tail = 64 + 32 * 2; // endings and Elses written at the end
    int labelNumber = 0;
    while (d.steps.size() + tail + 16 <= static_cast<std::size_t>(MacroValidator::maxActions)) {
        d.steps.push_back(make(StepKind::MouseMove));
        d.steps.push_back(make(StepKind::MouseDown));
        d.steps.push_back(make(StepKind::MouseUp));
        MacroStep key = make(StepKind::KeyDown);
        key.keyCode = 12;
        d.steps.push_back(key);
        d.steps.push_back(make(StepKind::KeyUp));
        MacroStep text = make(StepKind::TypeText);
        text.text = "hello";
        d.steps.push_back(text);
        MacroStep pixel = make(StepKind::WaitPixel);
        pixel.value = "#A0B1C2";
        d.steps.push_back(pixel);
        MacroStep image = make(StepKind::WaitImage);
        image.width = 100;
        image.height = 80;
        d.steps.push_back(image);
        MacroStep name = make(StepKind::Label);
        name.target = "Label " + std::to_string(labelNumber);
        d.steps.push_back(name);
        MacroStep jump = make(StepKind::GoTo);
        jump.target = "label " + std::to_string(labelNumber++);
        d.steps.push_back(jump);
        d.steps.push_back(make(StepKind::IfVariable));
        d.steps.push_back(make(StepKind::Comment));
        d.steps.push_back(make(StepKind::Else));
        d.steps.push_back(make(StepKind::Delay));
        d.steps.push_back(make(StepKind::EndIf));
        d.steps.push_back(make(StepKind::MouseWheel));
    }
    for (int depth = 62; depth >= 0; --depth) {
        if (depth % 2 == 0) {
            d.steps.push_back(make(StepKind::EndLoop));
        } else {
            d.steps.push_back(make(StepKind::Else));
            d.steps.push_back(make(StepKind::Comment));
            d.steps.push_back(make(StepKind::EndIf));
        }
    }
    while (d.steps.size() < static_cast<std::size_t>(MacroValidator::maxActions))
        d.steps.push_back(make(StepKind::Comment));
    return d;
}

// The cheapest walk any validation could do over the same steps, touching each identifier and kind.
std::uint64_t touchSteps(const MacroDocument& d)
{
    std::uint64_t sum = 0;
    for (const MacroStep& s : d.steps)
        sum += s.id.bytes[0] + static_cast<std::uint64_t>(s.kind);
    return sum;
}

void ValidateMixed250k(benchmark::State& state)
{
    const MacroDocument d = mixedDocument();
    Bench::interleave(
        state, [&] { benchmark::DoNotOptimize(MacroValidator::validate(d)); },
        [&] { benchmark::DoNotOptimize(touchSteps(d)); })
        .report(state, "x_touch_steps");
    state.counters["steps"] = static_cast<double>(d.steps.size());
    state.counters["target_ms"] = 20;
}
BENCHMARK(ValidateMixed250k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(41);

} // namespace
} // namespace Keyloom
