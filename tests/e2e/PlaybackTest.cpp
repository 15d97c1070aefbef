// The real engine plays small documents through NativeAutomation into windows that log what they receive.

#include "core/Playback.h"

#include "core/Models.h"
#include "desktop/NativeAutomation.h"
#include "desktop/PixelBuffer.h"
#include "desktop/ScreenImages.h"
#include "desktop/Windows.h"
#include "desktop/x11/Keys.h"
#include "tests/support/Builders.h"
#include "tests/support/x11/FakeInput.h"
#include "tests/support/x11/InputLog.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <limits>
#include <random>
#include <thread>
#include <tuple>

namespace Keyloom {
namespace {

namespace kt = Keyloom::Test;
using kt::LoggedEvent;
using Type = LoggedEvent::Type;
using namespace std::chrono_literals;

constexpr std::uint64_t shiftFlag = 0x20000;

MacroStep step(StepKind kind, std::int64_t delayMs = 0)
{
    MacroStep s = kt::step(kind);
    s.delayMs = delayMs;
    return s;
}

MacroDocument document(std::vector<MacroStep> steps)
{
    MacroDocument doc = kt::document(std::move(steps));
    doc.playback.startDelayMs = 0;
    return doc;
}

class PlaybackE2E : public testing::Test
{
protected:
    PlaybackE2E()
        : window(kt::inputWindowOptions(
              {.netWmName = "Playback target", .pid = 4000200, .x = 300, .y = 200, .width = 480, .height = 320})),
          log(window)
    {
        std::tie(originX, originY) = window.rootOrigin();
        window.focus();
    }

    ~PlaybackE2E() override { expectNothingHeld(); }

    void expectNothingHeld()
    {
        const kt::HeldInput held = kt::heldInput(observer);
        EXPECT_TRUE(held.empty()) << held.describe();
    }

    MacroStep at(StepKind kind, double x, double y, std::int64_t delayMs = 0)
    {
        MacroStep s = step(kind, delayMs);
        s.x = originX + x;
        s.y = originY + y;
        return s;
    }

    void play(const MacroDocument& doc, std::stop_token stop = {},
              std::optional<std::filesystem::path> baseFolder = std::nullopt)
    {
        engine.run(
            doc, 0, false, std::move(baseFolder), [](const PlaybackProgress&) {}, stop);
    }

    // Plays on another thread while this (main) thread serves the Qt event loop, as the application does.
    void playServingEvents(const MacroDocument& doc)
    {
        kt::ensureQtApplication();
        auto run = std::async(std::launch::async, [&] { play(doc); });
        while (run.wait_for(0ms) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        run.get();
    }

    kt::TestWindow window;
    kt::InputLog log;
    std::shared_ptr<NativeAutomation> automation = std::make_shared<NativeAutomation>();
    PlaybackEngine engine{automation};
    X11::Connection observer;
    int originX = 0;
    int originY = 0;
};

TEST_F(PlaybackE2E, MouseDocumentArrivesWithPositionsDragsClicksAndScrolls)
{
    MacroStep scroll = at(StepKind::MouseWheel, 200, 200, 20);
    scroll.wheelY = -3;
    MacroStep secondDown = at(StepKind::MouseDown, 100, 100, 40);
    secondDown.clickCount = 2;
    MacroStep secondUp = at(StepKind::MouseUp, 100, 100, 20);
    secondUp.clickCount = 2;
    play(document({
        at(StepKind::MouseMove, 10, 10),
        at(StepKind::MouseDown, 20, 30, 20),
        at(StepKind::MouseMove, 60, 70, 20),
        at(StepKind::MouseUp, 90, 80, 20),
        at(StepKind::MouseDown, 100, 100, 60),
        at(StepKind::MouseUp, 100, 100, 20),
        secondDown,
        secondUp,
        scroll,
    }));
    ASSERT_TRUE(log.waitForCount(Type::ButtonPress, 6));

    std::vector<std::tuple<std::uint32_t, int, int>> presses;
    for (const LoggedEvent& e : log.events(Type::ButtonPress))
        presses.emplace_back(e.detail, e.x, e.y);
    const std::vector<std::tuple<std::uint32_t, int, int>> expected{{1, 20, 30},   {1, 100, 100}, {1, 100, 100},
                                                                    {5, 200, 200}, {5, 200, 200}, {5, 200, 200}};
    EXPECT_EQ(presses, expected);
    const auto releases = log.events(Type::ButtonRelease);
    ASSERT_FALSE(releases.empty());
    EXPECT_EQ(std::make_pair(releases[0].x, releases[0].y), std::make_pair(90, 80));
    const auto motions = log.events(Type::Motion);
    EXPECT_TRUE(std::any_of(motions.begin(), motions.end(), [](const LoggedEvent& e) {
        return e.x == 60 && e.y == 70 && (e.state & XCB_BUTTON_MASK_1);
    })) << "the move with the button held is not a drag";
    // The two presses at (100, 100) are one double click for an X client: close together in server time.
    const auto left = log.events(Type::ButtonPress);
    EXPECT_LT(left[2].serverTime - left[1].serverTime, 400u);
}

TEST_F(PlaybackE2E, KeyboardDocumentTypesKeysWithModifiersAndTextOffTheKeyboard)
{
    X11::KeyTable keys(observer);
    const std::vector<std::uint32_t> before = kt::keyboardMapping(observer);
    const std::string text = "Caf\xC3\xA9 Stra\xC3\x9F"
                             "e 5\xE2\x82\xAC \xF0\x9F\x99\x82 \xE2\x88\xAE!";
    play(document({
        kt::keyStep(StepKind::KeyDown, 56, shiftFlag),
        kt::keyStep(StepKind::KeyDown, 11, shiftFlag),
        kt::keyStep(StepKind::KeyUp, 11, shiftFlag),
        kt::keyStep(StepKind::KeyUp, 56),
        kt::keyStep(StepKind::KeyDown, 49),
        kt::keyStep(StepKind::KeyUp, 49),
        kt::typeText(text),
    }));
    ASSERT_TRUE(log.waitForTyped("B " + text)) << log.typed();
    const auto presses = log.events(Type::KeyPress);
    ASSERT_GE(presses.size(), 3u);
    EXPECT_EQ(presses[0].detail, *keys.keycode(56));
    EXPECT_EQ(presses[1].detail, *keys.keycode(11));
    EXPECT_TRUE(presses[1].state & XCB_MOD_MASK_SHIFT);
    EXPECT_FALSE(presses[2].state & XCB_MOD_MASK_SHIFT);
    EXPECT_EQ(kt::keyboardMapping(observer), before) << "the spare keycodes were not restored";
}

TEST_F(PlaybackE2E, FocusWindowRaisesAndFocusesTheWindowFoundByTitle)
{
    // The fixture's window is the target; another one is made after it, so it is on top and focused.
    kt::TestWindow other(kt::inputWindowOptions(
        {.netWmName = "Covering window", .pid = 4000201, .x = 320, .y = 220, .width = 480, .height = 320}));
    kt::InputLog otherLog(other);
    MacroStep focus = step(StepKind::FocusWindow);
    focus.target = "PLAYBACK TARGET";
    play(document({focus, kt::typeText("ok")}));

    ASSERT_TRUE(log.waitForTyped("ok")) << log.typed();
    EXPECT_EQ(otherLog.typed(), "");
    auto stacking = observer.reply(xcb_get_property_reply, xcb_get_property(observer.get(), 0, observer.root(),
                                                                            observer.atoms()._NET_CLIENT_LIST_STACKING,
                                                                            XCB_ATOM_WINDOW, 0, 1024));
    ASSERT_TRUE(stacking);
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(stacking.get()));
    const int count = xcb_get_property_value_length(stacking.get()) / 4;
    const auto* target = std::find(windows, windows + count, window.id());
    const auto* covering = std::find(windows, windows + count, other.id());
    ASSERT_TRUE(target != windows + count && covering != windows + count);
    EXPECT_GT(target, covering) << "the target is still below the other window";
}

TEST_F(PlaybackE2E, WaitForWindowSeesAWindowThatAppearsLater)
{
    MacroStep wait = step(StepKind::WaitWindow);
    wait.target = "Latecomer";
    wait.timeoutMs = 5000;
    std::unique_ptr<kt::TestWindow> late;
    auto opener = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(300ms);
        late = std::make_unique<kt::TestWindow>(kt::TestWindowOptions{.netWmName = "The Latecomer", .pid = 4000202});
    });
    const auto started = std::chrono::steady_clock::now();
    play(document({wait}));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    opener.get();

    // Once it is there, the same document passes at once; a window that never comes times out.
    play(document({wait}));
    wait.target = "Never there";
    wait.timeoutMs = 100;
    EXPECT_THROW(play(document({wait})), MacroError);
}

TEST_F(PlaybackE2E, PixelAndImageWaitsFindWhatTheWindowDraws)
{
    // A 31 × 31 pattern that occurs once: a green square with a red top-left corner and a blue centre.
    const int left = 140;
    const int top = 90;
    log.fill(left, top, 31, 31, 0x20A040);
    log.fill(left, top, 4, 4, 0xE01010);
    log.fill(left + 14, top + 14, 3, 3, 0x1020E0);
    kt::TempDir folder;
    const PixelBuffer pattern = ScreenImages::capture(Rect{double(originX + left), double(originY + top), 31, 31});
    ScreenImages::save(pattern, folder / "pattern.png");

    // The pixel is given relative to the window's frame, which the window manager's decoration offsets.
    const Windows::Match match = Windows::find("Playback target");
    MacroStep pixel = step(StepKind::WaitPixel);
    pixel.coordinates = CoordinateMode::Window;
    pixel.target = "Playback target";
    pixel.x = originX - match.frame.x + left + 15;
    pixel.y = originY - match.frame.y + top + 15;
    pixel.value = "#1020e0";
    pixel.tolerance = 0;
    pixel.timeoutMs = 2000;

    MacroStep find = step(StepKind::WaitImage);
    find.x = originX;
    find.y = originY;
    find.width = 480;
    find.height = 320;
    find.target = (folder / "pattern.png").string();
    find.tolerance = 0;
    find.timeoutMs = 2000;
    find.clickFoundImage = true;

    play(document({pixel, find, kt::typeText("${image.x}/${image.y}")}));
    const std::string expected =
        std::to_string(originX + left + 15) + ".5/" + std::to_string(originY + top + 15) + ".5";
    ASSERT_TRUE(log.waitForTyped(expected)) << log.typed();
    const auto presses = log.events(Type::ButtonPress);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(std::make_pair(presses[0].x, presses[0].y), std::make_pair(left + 15, top + 15));

    // A colour that is not there times out.
    pixel.value = "#FFFF00";
    pixel.timeoutMs = 100;
    EXPECT_THROW(play(document({pixel})), MacroError);
}

TEST_F(PlaybackE2E, ClipboardRoundTripThroughTheMainThread)
{
    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e \xE2\x9C\x93";
    MacroStep set = step(StepKind::SetClipboard);
    set.text = text;
    MacroStep read = step(StepKind::ReadClipboard);
    read.target = "Pasted";
    playServingEvents(document({set, read, kt::typeText("${pasted}")}));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), text);
    ASSERT_TRUE(log.waitForTyped(text)) << log.typed();
}

TEST_F(PlaybackE2E, LaunchStartsAScriptResolvedAgainstTheDocumentFolder)
{
    kt::TempDir folder;
    const auto marker = folder / "launched.txt";
    {
        std::ofstream script(folder / "hello.sh");
        script << "#!/bin/sh\necho launched > '" << marker.string() << "'\n";
    }
    ::chmod((folder / "hello.sh").c_str(), 0700);
    MacroStep launch = step(StepKind::Launch);
    launch.target = "hello.sh";
    play(document({launch}), {}, folder.path());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(PlaybackE2E, StoppedAndFailedRunsLeaveNothingHeld)
{
    const std::vector<MacroStep> holding{kt::keyStep(StepKind::KeyDown, 56, shiftFlag),
                                         kt::keyStep(StepKind::KeyDown, 0), at(StepKind::MouseDown, 50, 50),
                                         at(StepKind::MouseMove, 80, 80)};

    std::vector<MacroStep> stopped = holding;
    stopped.push_back(kt::typeText(std::string(200, 'x')));
    std::stop_source stop;
    auto run = std::async(std::launch::async, [&] { play(document(stopped), stop.get_token()); });
    ASSERT_TRUE(log.waitForCount(Type::KeyPress, 5));
    stop.request_stop();
    EXPECT_THROW(run.get(), Cancelled);
    expectNothingHeld();
    EXPECT_LT(log.typed().size(), 200u);

    std::vector<MacroStep> failing = holding;
    MacroStep outside = step(StepKind::MouseMove);
    outside.x = 100000;
    failing.push_back(outside);
    try {
        play(document(failing));
        ADD_FAILURE() << "the run did not fail";
    } catch (const MacroError& error) {
        EXPECT_EQ(error.message(), "The action is outside connected displays. Review its coordinates.");
    }
    expectNothingHeld();
}

TEST_F(PlaybackE2E, RunsStoppedAtRandomMomentsNeverLeaveInputHeld)
{
    const MacroDocument doc = document({
        kt::keyStep(StepKind::KeyDown, 56, shiftFlag),
        at(StepKind::MouseDown, 40, 40),
        at(StepKind::MouseMove, 60, 60, 1),
        kt::keyStep(StepKind::KeyDown, 1, shiftFlag),
        at(StepKind::MouseMove, 80, 90, 1),
        kt::keyStep(StepKind::KeyUp, 1, shiftFlag),
        at(StepKind::MouseUp, 80, 90, 1),
        kt::keyStep(StepKind::KeyUp, 56),
    });
    // Each stop comes a random moment after a random step began (or the run started), so the moments cover every
    // step however fast or slow this desktop plays the document, and stops after the last step may find the run
    // over.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int64_t> stopStep(-1, std::int64_t(doc.steps.size()) - 1);
    std::uniform_int_distribution<int> stopAfterUs(0, 1500);
    int cancelled = 0;
    for (int runIndex = 0; runIndex < 200; ++runIndex) {
        const std::int64_t stopAt = stopStep(random);
        const auto stopAfter = std::chrono::microseconds(stopAfterUs(random));
        std::stop_source stop;
        std::atomic<std::int64_t> reached{-2};
        std::jthread stopper([&] {
            for (std::int64_t seen = reached.load(); seen < stopAt; seen = reached.load())
                reached.wait(seen);
            std::this_thread::sleep_for(stopAfter);
            stop.request_stop();
        });
        const auto reach = [&](std::int64_t index) {
            reached = index;
            reached.notify_all();
        };
        try {
            engine.run(
                doc, 0, false, std::nullopt, [&](const PlaybackProgress& p) { reach(p.index); }, stop.get_token());
        } catch (const Cancelled&) {
            ++cancelled;
        } catch (...) {
            reach(std::numeric_limits<std::int64_t>::max());
            throw;
        }
        reach(std::numeric_limits<std::int64_t>::max());
        stopper.join();
        const kt::HeldInput held = kt::heldInput(observer);
        ASSERT_TRUE(held.empty()) << "run " << runIndex << ": " << held.describe();
    }
    // The stops fell both inside the runs and after them.
    EXPECT_GT(cancelled, 20);
    EXPECT_LT(cancelled, 200);
}

} // namespace
} // namespace Keyloom
