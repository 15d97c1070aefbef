// The model with the real recorder, player and display list on a test desktop of two RandR monitors side by side
// (of different sizes): clicks recorded on both land on their pixels when played, window-relative ones also after
// their windows moved to the other monitor, and a monitor added or removed before or during a run is seen. xev,
// which none of our code wrote, reports where each click arrived.

#include "app/model/AppModel.h"
#include "app/model/DesktopServices.h"
#include "desktop/Windows.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/support/app/ModelHarness.h"
#include "tests/support/x11/FakeInput.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

extern char** environ;

namespace Keyloom {
namespace {

using namespace std::chrono_literals;
using Keyloom::Test::pumpEvents;
using Keyloom::Test::pumpUntil;

const char* const layoutChanged =
    "Display layout changed. Review coordinates, then choose Use current displays in the timeline menu.";
const char* const outsideDisplays = "The action is outside connected displays. Review its coordinates.";

// The root (1920 × 1080) split into a tall left monitor and a smaller right one; below the right one lies no
// monitor at all.
const Rect leftMonitor{0, 0, 1100, 1080};
const Rect rightMonitor{1100, 0, 820, 620};

int shell(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

void setMonitor(const std::string& name, const Rect& r, const std::string& output)
{
    std::ostringstream command;
    command << "xrandr --setmonitor " << name << " " << r.width << "/300x" << r.height << "/200+" << r.x << "+" << r.y
            << " " << output;
    ASSERT_EQ(shell(command.str()), 0) << command.str();
}

void deleteMonitor(const std::string& name)
{
    ASSERT_EQ(shell("xrandr --delmonitor " + name), 0);
}

// xev with a window of its own: the button presses it reports, each with the window-relative and the root position.
class Xev
{
public:
    struct Press
    {
        int x = 0;
        int y = 0;
        int rootX = 0;
        int rootY = 0;
        friend bool operator==(const Press&, const Press&) = default;
    };

    Xev(const std::string& name, const std::string& geometry)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> words{"xev",   "-event", "mouse",     "-event", "structure",
                                       "-name", name,     "-geometry", geometry};
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&m_pid, "xev", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            throw std::runtime_error("xev could not be started");
        }
        m_reader = std::thread([this, fd = out[0]] { read(fd); });
    }
    ~Xev()
    {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_reader.join();
    }

    std::vector<Press> presses() const
    {
        std::lock_guard lock(m_mutex);
        return m_presses;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_presses.clear();
    }
    bool waitForPresses(std::size_t count, std::chrono::milliseconds timeout = 10s) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_presses.size() >= count; });
    }

private:
    void read(int fd)
    {
        std::string pending;
        bool press = false;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(got));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
                const std::string line = pending.substr(0, end);
                if (line.starts_with("ButtonPress event")) {
                    press = true;
                    continue;
                }
                // The line after the heading: "root 0x…, subw 0x0, time 1, (199,134), root:(300,350),"
                Press p;
                const auto at = line.find("), root:(");
                const auto open = line.rfind('(', at);
                if (press && at != std::string::npos &&
                    std::sscanf(line.c_str() + open, "(%d,%d), root:(%d,%d)", &p.x, &p.y, &p.rootX, &p.rootY) == 4) {
                    std::lock_guard lock(m_mutex);
                    m_presses.push_back(p);
                    m_changed.notify_all();
                }
                press = false;
            }
        }
        ::close(fd);
    }

    pid_t m_pid = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Press> m_presses;
};

// The window manager's frame of the window titled `title`, once it has one.
Rect frameOf(const std::string& title)
{
    Rect frame;
    pumpUntil(
        [&] {
            try {
                frame = Windows::find(title).frame;
                return true;
            } catch (const std::exception&) {
                return false;
            }
        },
        10s);
    return frame;
}

class PlaybackOnTwoMonitors : public testing::Test
{
protected:
    PlaybackOnTwoMonitors()
    {
        Keyloom::Test::ensureQtApplication();
        setMonitor("Left", leftMonitor, "default");
        setMonitor("Right", rightMonitor, "none");
        Services services = h.fakes.services();
        Services desktop = DesktopServices::create();
        services.automation = desktop.automation;
        services.recorder = desktop.recorder;
        services.desktop = desktop.desktop;
        services.clock = desktop.clock;
        h.model =
            std::make_unique<AppModel>(AppModelOptions{.dataDirectory = h.data(), .startServices = false}, services);
        AppSettings settings = h.model->settings();
        settings.moves = false;
        settings.hideWhileRunning = false;
        h.model->setSettings(settings);
    }
    ~PlaybackOnTwoMonitors() override
    {
        shell("xrandr --delmonitor Extra");
        shell("xrandr --delmonitor Right");
        shell("xrandr --delmonitor Left");
    }

    AppModel& model() { return *h.model; }

    // Plays the document from its first step at once; returns the state it ended in.
    std::string play(MacroDocument document)
    {
        document.playback.startDelayMs = 0;
        AppModelTestAccess::setDocument(model(), std::move(document));
        model().playPause();
        pumpUntil([&] { return !model().playing(); }, 20s);
        return model().state();
    }

    Keyloom::Test::ModelHarness h;
    Keyloom::Test::FakeInput person = Keyloom::Test::FakeInput::person();
};

TEST_F(PlaybackOnTwoMonitors, RecordedClicksLandOnTheirPixelsAndLayoutChangesAreSeen)
{
    Xev left("Left target", "500x400+100+200");
    Xev right("Right target", "400x300+1300+150");
    const Rect leftFrame = frameOf("Left target");
    const Rect rightFrame = frameOf("Right target");
    ASSERT_TRUE(leftMonitor.contains({leftFrame.x + leftFrame.width - 1, leftFrame.y + leftFrame.height - 1}));
    ASSERT_TRUE(rightMonitor.contains({rightFrame.x + rightFrame.width - 1, rightFrame.y + rightFrame.height - 1}));

    // The person clicks into both windows, one on each monitor, near the inner edges too.
    const std::vector<std::pair<int, int>> clicks{{300, 350}, {580, 590}, {1350, 200}, {1680, 440}};
    model().toggleRecord();
    ASSERT_TRUE(pumpUntil([&] { return model().recording() || model().state() == "Needs attention"; }, 5s));
    ASSERT_TRUE(model().recording()) << model().status();
    for (const auto& [x, y] : clicks) {
        person.move(x, y);
        person.click(1);
        pumpEvents(150ms);
    }
    ASSERT_TRUE(left.waitForPresses(2) && right.waitForPresses(2));
    pumpEvents(200ms);
    model().stop(AppModel::stoppedByUser);
    const MacroDocument recorded = model().document();
    ASSERT_EQ(recorded.displays,
              (std::vector<DisplaySnapshot>{{"Left", 0, 0, 1100, 1080, 1.0}, {"Right", 1100, 0, 820, 620, 1.0}}));
    std::vector<std::pair<int, int>> downs;
    for (const MacroStep& step : recorded.steps) {
        if (step.kind == StepKind::MouseDown)
            downs.emplace_back(static_cast<int>(step.x), static_cast<int>(step.y));
    }
    ASSERT_EQ(downs, clicks);
    const std::vector<Xev::Press> personLeft = left.presses();
    const std::vector<Xev::Press> personRight = right.presses();

    // Played back, every press arrives where the person's did, in the window it was meant for.
    left.clear();
    right.clear();
    EXPECT_EQ(play(recorded), "Complete") << model().status();
    ASSERT_TRUE(left.waitForPresses(2) && right.waitForPresses(2));
    EXPECT_EQ(left.presses(), personLeft);
    EXPECT_EQ(right.presses(), personRight);

    // The same clicks relative to their windows, played after each window moved onto the other monitor.
    MacroDocument relative = recorded;
    for (MacroStep& step : relative.steps) {
        const bool onLeft = leftMonitor.contains({step.x, step.y});
        const Rect& frame = onLeft ? leftFrame : rightFrame;
        step.coordinates = CoordinateMode::Window;
        step.target = onLeft ? "Left target" : "Right target";
        step.x -= frame.x;
        step.y -= frame.y;
    }
    ASSERT_EQ(shell("xdotool search --name 'Left target' windowmove 1150 120"), 0);
    ASSERT_EQ(shell("xdotool search --name 'Right target' windowmove 350 600"), 0);
    ASSERT_TRUE(pumpUntil(
        [&] {
            return rightMonitor.contains({frameOf("Left target").x, frameOf("Left target").y});
        },
        10s));
    ASSERT_TRUE(pumpUntil(
        [&] {
            return leftMonitor.contains({frameOf("Right target").x, frameOf("Right target").y});
        },
        10s));
    left.clear();
    right.clear();
    EXPECT_EQ(play(relative), "Complete") << model().status();
    ASSERT_TRUE(left.waitForPresses(2) && right.waitForPresses(2));
    for (const auto& [played, recordedPresses, monitor] : {std::tuple{left.presses(), personLeft, rightMonitor},
                                                           std::tuple{right.presses(), personRight, leftMonitor}}) {
        ASSERT_EQ(played.size(), recordedPresses.size());
        for (std::size_t i = 0; i < played.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(std::pair(played[i].x, played[i].y), std::pair(recordedPresses[i].x, recordedPresses[i].y));
            EXPECT_TRUE(monitor.contains({static_cast<double>(played[i].rootX), static_cast<double>(played[i].rootY)}));
        }
    }

    // A monitor added or removed just before Play: refused, as the recorded list no longer holds.
    MacroDocument oneClick = recorded;
    oneClick.steps.resize(2);
    setMonitor("Extra", {1200, 700, 300, 300}, "none");
    EXPECT_EQ(play(oneClick), "Needs attention");
    EXPECT_EQ(model().status(), layoutChanged);
    deleteMonitor("Extra");
    EXPECT_EQ(play(oneClick), "Complete") << model().status();
    deleteMonitor("Right");
    EXPECT_EQ(play(oneClick), "Needs attention");
    EXPECT_EQ(model().status(), layoutChanged);
    setMonitor("Right", rightMonitor, "none");

    // A document without a recorded list plays on any layout: the player itself must see the right monitor go,
    // just before the run and while it runs.
    MacroDocument onRight = recorded;
    onRight.displays.clear();
    onRight.steps.erase(onRight.steps.begin(), onRight.steps.begin() + 4);
    onRight.steps.resize(2);
    deleteMonitor("Right");
    EXPECT_EQ(play(onRight), "Needs attention");
    EXPECT_EQ(model().status(), outsideDisplays);
    setMonitor("Right", rightMonitor, "none");
    onRight.steps[0].delayMs = 1500;
    onRight.playback.startDelayMs = 0;
    AppModelTestAccess::setDocument(model(), onRight);
    model().playPause();
    ASSERT_TRUE(pumpUntil([&] { return model().state() == "Playing"; }, 5s)) << model().state();
    deleteMonitor("Right");
    ASSERT_TRUE(pumpUntil([&] { return !model().playing(); }, 10s));
    EXPECT_EQ(model().state(), "Needs attention");
    EXPECT_EQ(model().status(), outsideDisplays);
    // And a run of the recorded document after it is refused.
    EXPECT_EQ(play(oneClick), "Needs attention");
    EXPECT_EQ(model().status(), layoutChanged);
}

} // namespace
} // namespace Keyloom
