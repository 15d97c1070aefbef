#include "desktop/Windows.h"
#include "core/Models.h"
#include "tests/support/x11/PrivateServer.h"
#include "tests/support/x11/ScopedDisplay.h"
#include "tests/support/x11/TestWindow.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <thread>

namespace Keyloom {
namespace {

using Keyloom::Test::TestWindow;
using Keyloom::Test::TestWindowOptions;

// Runs a command and returns what it printed.
std::string output(const std::string& command)
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string text;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        text += buffer;
    return text;
}

double xwininfoField(const std::string& text, const std::string& field)
{
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(field + ":\\s+(-?\\d+)")))
        return -1e9;
    return std::stod(match[1]);
}

std::string findError(std::string_view target)
{
    try {
        Windows::find(target);
    } catch (const MacroError& error) {
        return error.message();
    }
    return "(found)";
}

// Windows of four "applications" told apart by pid and class, plus windows that must never be found.
class WindowsFind : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        auto make = [](TestWindowOptions options) { return std::make_unique<TestWindow>(std::move(options)); };
        s_editor = make({.netWmName = "Quarterly Report.txt \xe2\x80\x94 Caf\xc3\xa9 Editor",
                         .className = "org.example.Editor",
                         .pid = 4000001,
                         .x = 40,
                         .y = 50,
                         .width = 300,
                         .height = 150});
        // Only WM_NAME, in Latin-1: "Ünïcode Viewer".
        s_viewer = make({.netWmName = std::nullopt,
                         .wmName = "\xdcn\xef"
                                   "code Viewer",
                         .className = "ViewerApp",
                         .pid = 4000002,
                         .x = 400,
                         .y = 60});
        s_twinOne = make({.netWmName = "Twin One", .className = "org.example.Twin", .pid = 4000003, .x = 60, .y = 400});
        s_twinTwo =
            make({.netWmName = "Twin Two", .className = "org.example.Twin", .pid = 4000003, .x = 500, .y = 400});
        s_own = make({.netWmName = "Own Secret Window"});
        // Owned by this process without saying so: the server knows the owner.
        s_ownUnlabelled = make({.netWmName = "Own Unlabelled Window", .pid = 0, .x = 700, .y = 300});
        s_utility = make({.netWmName = "Utility Palette",
                          .className = "PaletteApp",
                          .pid = 4000004,
                          .windowTypes = {"_NET_WM_WINDOW_TYPE_UTILITY"},
                          .x = 900,
                          .y = 100});
        // Listed after the other application's window, but its application is listed first.
        s_probeOther =
            make({.netWmName = "Order Probe (other)", .className = "ProbeApp", .pid = 4000006, .x = 300, .y = 700});
        s_probeEditor = make({.netWmName = "Order Probe (editor)",
                              .className = "org.example.Editor",
                              .pid = 4000001,
                              .x = 700,
                              .y = 700});
        s_hidden = make({.netWmName = "Hidden From Taskbar",
                         .className = "HiddenApp",
                         .pid = 4000005,
                         .states = {"_NET_WM_STATE_SKIP_TASKBAR"},
                         .x = 900,
                         .y = 400});
        // "İzmir – Iğdır": dotted capital İ and plain capital I, whose small letters depend on the language.
        s_turkish = make({.netWmName = "\xc4\xb0zmir \xe2\x80\x93 I\xc4\x9f"
                                       "d\xc4\xb1r",
                          .className = "MapsApp",
                          .pid = 4000007,
                          .x = 1100,
                          .y = 600});
    }
    static void TearDownTestSuite()
    {
        s_editor.reset();
        s_viewer.reset();
        s_twinOne.reset();
        s_twinTwo.reset();
        s_own.reset();
        s_probeOther.reset();
        s_probeEditor.reset();
        s_ownUnlabelled.reset();
        s_utility.reset();
        s_hidden.reset();
        s_turkish.reset();
    }

    static inline std::unique_ptr<TestWindow> s_editor, s_viewer, s_twinOne, s_twinTwo, s_own, s_ownUnlabelled,
        s_probeOther, s_probeEditor, s_utility, s_hidden, s_turkish;
};

TEST_F(WindowsFind, ByApplicationIdTitlePartAndBothJoined)
{
    const struct
    {
        std::string target;
        TestWindow* window;
    } cases[] = {
        {"org.example.Twin", s_twinOne.get()},
        {"org.example.Twin|", s_twinOne.get()},
        {"org.example.Twin|two", s_twinTwo.get()},
        {"org.example.Twin|TWO|One", s_twinTwo.get()},
        {"tWiN tWo", s_twinTwo.get()},
        {"report.TXT \xe2\x80\x94", s_editor.get()},
        {"ViewerApp", s_viewer.get()},
        {"\xc3\xbcN\xc3\x8f"
         "CODE",
         s_viewer.get()},
        {"ViewerApp|viewer", s_viewer.get()},
        {"CAFE\xcc\x81 editor", s_editor.get()},
        {"order probe", s_probeEditor.get()},
        {"ProbeApp", s_probeOther.get()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Windows::Match match = Windows::find(c.target);
        EXPECT_EQ(match.element, c.window->id());
        EXPECT_EQ(match.pid, static_cast<std::int32_t>(*c.window->options().pid));
    }
}

TEST_F(WindowsFind, ReportsTheMessages)
{
    const struct
    {
        std::string target;
        std::string message;
    } cases[] = {
        {"", "Enter an application ID or window title."},
        {" \t\n ", "Enter an application ID or window title."},
        {"|Twin", "Window '|Twin' is unavailable."},
        {"org.example.Editor|Twin", "Window 'org.example.Editor|Twin' is unavailable."},
        {"org.example.twin", "Window 'org.example.twin' is unavailable."},
        {" Twin One", "Window ' Twin One' is unavailable."},
        {"Own Secret", "Window 'Own Secret' is unavailable."},
        {"KeyloomTest", "Window 'KeyloomTest' is unavailable."},
        {"Own Unlabelled", "Window 'Own Unlabelled' is unavailable."},
        {"Utility Palette", "Window 'Utility Palette' is unavailable."},
        {"Hidden From Taskbar", "Window 'Hidden From Taskbar' is unavailable."},
        {"No Such Window", "Window 'No Such Window' is unavailable."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(findError(c.target), c.message);
    }
}

TEST_F(WindowsFind, TitleCaseFollowsTheCurrentLocale)
{
    const QLocale previous;
    const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
    const struct
    {
        QLocale locale;
        std::string target;
        bool found;
    } cases[] = {
        {turkish, "izmir", true},
        {turkish,
         "I\xc4\x9e"
         "DIR",
         true},
        {QLocale(QLocale::Azerbaijani),
         "\xc4\xb1\xc4\x9f"
         "d\xc4\xb1r",
         true},
        // Elsewhere İ is i with a dot above and I pairs with i, not with ı.
        {QLocale::c(), "izmir", false},
        {QLocale(QLocale::English),
         "I\xc4\x9e"
         "DIR",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString() + " " + c.target);
        QLocale::setDefault(c.locale);
        EXPECT_EQ(findError(c.target), c.found ? "(found)" : "Window '" + c.target + "' is unavailable.");
    }
    QLocale::setDefault(previous);
    EXPECT_EQ(Windows::find("MapsApp").element, s_turkish->id()) << "the window is there";
}

TEST_F(WindowsFind, FramesAgreeWithXwininfo)
{
    for (TestWindow* window : {s_editor.get(), s_viewer.get(), s_twinTwo.get()}) {
        SCOPED_TRACE(window->id());
        const Rect frame =
            Windows::find(window->options().className + "|" + window->options().netWmName.value_or("")).frame;
        // The window manager's frame window (the client's parent) is the decorated outer rectangle.
        const std::string client = output("xwininfo -children -id " + std::to_string(window->id()));
        std::smatch parent;
        ASSERT_TRUE(std::regex_search(client, parent, std::regex("Parent window id: (0x[0-9a-f]+)")));
        const std::string outer = output("xwininfo -id " + parent[1].str());
        const double border = xwininfoField(outer, "Border width");
        EXPECT_EQ(frame.x, xwininfoField(outer, "Absolute upper-left X") - border);
        EXPECT_EQ(frame.y, xwininfoField(outer, "Absolute upper-left Y") - border);
        EXPECT_EQ(frame.width, xwininfoField(outer, "Width") + 2 * border);
        EXPECT_EQ(frame.height, xwininfoField(outer, "Height") + 2 * border);
        EXPECT_GT(frame.height, window->options().height) << "decoration included";
    }
}

TEST(Windows, LookupOnAStalledServerGivesUp)
{
    Keyloom::Test::PrivateServer server("640x480");
    Keyloom::Test::ScopedDisplay display(server.display());
    EXPECT_EQ(findError("Editor"), "Window 'Editor' is unavailable.") << "no window manager, no client list";

    // The lookup runs on this thread, whose connection is already open; a watchdog resumes the server if the
    // lookup has not come back after a few seconds, so a fault fails the test instead of hanging it.
    server.pause();
    std::atomic<bool> done = false;
    std::atomic<bool> rescued = false;
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!done) {
            rescued = true;
            server.resume();
        }
    });
    const std::string message = findError("Editor");
    done = true;
    watchdog.join();
    server.resume();
    EXPECT_FALSE(rescued) << "the lookup waited on the stalled server";
    EXPECT_EQ(message, "Window 'Editor' is unavailable.");
    EXPECT_EQ(findError("Editor"), "Window 'Editor' is unavailable.") << "the connection works on afterwards";
}

} // namespace
} // namespace Keyloom
