// Playback through NativeAutomation on a real X server; run inside scripts/x11-session.
//
// TypeText: typed characters per second into a window of this benchmark, against `xdotool type` of the same text
// with the same 2 ms pacing, measured in the same run. StepLatency: how long after its scheduled time (its delay
// after the previous step finished) a Move mouse step's motion reaches the window, and how much of that is ours
// (from the engine's hand-over to the arrival). FindImage: polls
// per second of a Find image check over a 1920 × 1080 region, against the bare capture of that region.

#include "core/Clock.h"
#include "core/Playback.h"
#include "desktop/NativeAutomation.h"
#include "desktop/PixelBuffer.h"
#include "desktop/ScreenImages.h"
#include "desktop/x11/Connection.h"

#include "bench/Timing.h"

#include <benchmark/benchmark.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace Keyloom {
namespace {

using namespace std::chrono_literals;

// A mapped, focused window that notes when key presses and pointer motion reach it.
class Receiver
{
public:
    Receiver()
    {
        xcb_connection_t* c = m_connection.get();
        m_window = xcb_generate_id(c);
        const std::uint32_t values[] = {m_connection.screen()->white_pixel,
                                        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_POINTER_MOTION};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, m_connection.root(), 0, 0, 1600, 900, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_connection.screen()->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, m_window);
        m_connection.sync();
        // A window manager busy with keymap changes (the typing benchmarks make many) may take seconds to map it.
        for (int i = 0; i < 1000; ++i) {
            auto attributes =
                m_connection.reply(xcb_get_window_attributes_reply, xcb_get_window_attributes(c, m_window));
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                break;
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(200ms);
        focus();
        auto origin = m_connection.reply(xcb_translate_coordinates_reply,
                                         xcb_translate_coordinates(c, m_window, m_connection.root(), 0, 0));
        m_originX = origin ? origin->dst_x : 0;
        m_originY = origin ? origin->dst_y : 0;
        m_thread = std::thread([this] { run(); });
    }
    ~Receiver()
    {
        m_stop = true;
        m_thread.join();
        xcb_destroy_window(m_connection.get(), m_window);
        m_connection.sync();
    }

    int originX() const { return m_originX; }
    int originY() const { return m_originY; }
    std::int64_t keyPresses() const { return m_keys; }
    void focus()
    {
        xcb_set_input_focus(m_connection.get(), XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
        m_connection.sync();
    }
    // Boot-clock times of the motion events so far.
    std::vector<std::int64_t> motions()
    {
        std::lock_guard lock(m_mutex);
        return m_motions;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_motions.clear();
        m_keys = 0;
    }
    bool waitForKeys(std::int64_t count, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_keys < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(100us);
        }
        return true;
    }

private:
    void run()
    {
        xcb_connection_t* c = m_connection.get();
        pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
        while (!m_stop) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                const std::int64_t now = BootClock::nowNs();
                const std::uint8_t type = event->response_type & 0x7f;
                if (type == XCB_KEY_PRESS)
                    ++m_keys;
                if (type == XCB_MOTION_NOTIFY) {
                    std::lock_guard lock(m_mutex);
                    m_motions.push_back(now);
                }
                std::free(event);
            }
            ::poll(&descriptor, 1, 5);
        }
    }

    X11::Connection m_connection;
    xcb_window_t m_window = 0;
    int m_originX = 0;
    int m_originY = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_keys{0};
    std::mutex m_mutex;
    std::vector<std::int64_t> m_motions;
};

const std::string sampleText = "The quick brown fox jumps over the lazy dog, 0123456789 times! ";
// Letters a US keyboard lacks, each bound to a spare keycode while it is typed.
const std::string offKeyboardText = "\xC3\xA9t\xC3\xA9 \xC3\xA0 Stra\xC3\x9F"
                                    "e, 5\xE2\x82\xAC, na\xC3\xAFve "
                                    "\xCE\xB1\xCE\xB2\xCE\xB3 \xC3\xA7"
                                    "a \xC3\xB1"
                                    "o\xC3\xB1"
                                    "o ";

std::int64_t scalarCount(const std::string& text)
{
    return std::count_if(text.begin(), text.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// Argument 0: text on the keyboard, against xdotool; 1: text with letters off the keyboard.
void TypeText(benchmark::State& state)
{
    Receiver receiver;
    NativeAutomation automation;
    MacroStep type;
    type.kind = StepKind::TypeText;
    const std::string& sample = state.range(0) == 0 ? sampleText : offKeyboardText;
    type.text = sample + sample + sample;
    const std::int64_t count = scalarCount(type.text);
    // `xdotool type` changes the keymap once per character off the keyboard, which leaves the window manager
    // busy for many seconds; it is the baseline for the text on the keyboard only.
    const bool compare = state.range(0) == 0;

    // Each round types with ours, then (text on the keyboard) with xdotool: the ratio is of the pair.
    Bench::Paired paired;
    for (auto _ : state) {
        receiver.clear();
        const double ours = Bench::seconds([&] {
            automation.execute(type, {});
            receiver.waitForKeys(count, 10s);
        });
        state.SetIterationTime(ours);
        if (!compare) {
            paired.add(ours, ours);
            continue;
        }
        receiver.clear();
        bool typed = true;
        const double baseline = Bench::seconds([&] {
            const std::string command = "xdotool type --delay 2 '" + type.text + "'";
            typed = std::system(command.c_str()) == 0;
            receiver.waitForKeys(count, 10s);
        });
        if (!typed) {
            state.SkipWithError("xdotool type failed");
            break;
        }
        paired.add(ours, baseline);
    }
    state.counters["chars_per_s"] = static_cast<double>(count) / paired.ownMedian();
    if (compare) {
        state.counters["xdotool_chars_per_s"] = static_cast<double>(count) / paired.baselineMedian();
        // Characters a second of ours over xdotool's: the baseline's time over ours.
        paired.report(state, "ratio_vs_xdotool", Bench::Ratio::BaselineOverOwn, "", "");
    }
}
BENCHMARK(TypeText)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Notes when the engine hands each step over, then passes it on.
class HandOverTimes : public AutomationPlatform
{
public:
    explicit HandOverTimes(std::shared_ptr<AutomationPlatform> inner) : m_inner(std::move(inner)) {}
    Variables execute(const MacroStep& step, std::stop_token stop) override
    {
        times.push_back(BootClock::nowNs());
        Variables values = m_inner->execute(step, stop);
        returns.push_back(BootClock::nowNs());
        return values;
    }
    CheckResult check(const MacroStep& step, std::stop_token stop) override { return m_inner->check(step, stop); }
    void releaseInputs() noexcept override { m_inner->releaseInputs(); }
    void settle() noexcept override { m_inner->settle(); }
    std::vector<std::int64_t> times;
    std::vector<std::int64_t> returns;

private:
    std::shared_ptr<AutomationPlatform> m_inner;
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

void StepLatency(benchmark::State& state)
{
    Receiver receiver;
    constexpr int steps = 200;
    constexpr std::int64_t delayMs = 5;
    MacroDocument document;
    document.playback.startDelayMs = 0;
    for (int i = 0; i < steps; ++i) {
        MacroStep move;
        move.kind = StepKind::MouseMove;
        move.delayMs = delayMs;
        move.x = receiver.originX() + 100 + (i % 2) * 50;
        move.y = receiver.originY() + 100;
        document.steps.push_back(move);
    }
    std::vector<double> handOver;
    std::vector<double> schedule;
    double missing = 0;
    for (auto _ : state) {
        auto platform = std::make_shared<HandOverTimes>(std::make_shared<NativeAutomation>());
        PlaybackEngine engine(platform);
        receiver.clear();
        engine.run(document, 0, false, std::nullopt, [](const PlaybackProgress&) {}, {});
        std::this_thread::sleep_for(50ms);
        state.PauseTiming();
        const std::vector<std::int64_t> arrivals = receiver.motions();
        const std::size_t n = std::min(arrivals.size(), platform->times.size());
        for (std::size_t i = 0; i < n; ++i) {
            handOver.push_back(static_cast<double>(arrivals[i] - platform->times[i]) / 1e6);
            // A step is due its delay after the previous one has finished.
            if (i > 0) {
                const std::int64_t due = platform->returns[i - 1] + delayMs * 1'000'000;
                schedule.push_back(static_cast<double>(arrivals[i] - due) / 1e6);
            }
        }
        missing += steps - static_cast<double>(n);
        state.ResumeTiming();
    }
    state.counters["handover_median_ms"] = percentile(handOver, 0.5);
    state.counters["handover_p99_ms"] = percentile(handOver, 0.99);
    state.counters["schedule_median_ms"] = percentile(schedule, 0.5);
    state.counters["schedule_p99_ms"] = percentile(schedule, 0.99);
    state.counters["motions_missing"] = missing;
}
BENCHMARK(StepLatency)->Unit(benchmark::kMillisecond)->Iterations(3);

const Rect fullRegion{0, 0, 1920, 1080};

void CaptureBaseline(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ScreenImages::capture(fullRegion));
    state.counters["captures_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(CaptureBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void FindImagePoll(benchmark::State& state)
{
    // A 32 × 32 noise template that is nowhere on screen: every poll searches the whole region.
    std::mt19937 random(3);
    std::vector<std::uint8_t> rgba(32 * 32 * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(random());
    const auto file = std::filesystem::temp_directory_path() / "keyloom-bench-template.png";
    ScreenImages::save(PixelBuffer(32, 32, std::move(rgba)), file);

    NativeAutomation automation;
    MacroStep find;
    find.kind = StepKind::WaitImage;
    find.x = fullRegion.x;
    find.y = fullRegion.y;
    find.width = 1920;
    find.height = 1080;
    find.target = file.string();
    find.tolerance = 15;
    for (auto _ : state)
        benchmark::DoNotOptimize(automation.check(find, {}));
    state.counters["polls_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    std::filesystem::remove(file);
}
BENCHMARK(FindImagePoll)->Unit(benchmark::kMillisecond)->UseRealTime();

// Last, as its keymap changes keep the window manager busy for a while.
BENCHMARK(TypeText)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace
} // namespace Keyloom
