#include "desktop/KeyMonitor.h"
#include "desktop/SessionEvents.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace Keyloom {
namespace {

// A session with neither an X display nor a bus: every source is missing, and that is no failure.
TEST(DesktopSources, MissingSourcesDegradeQuietly)
{
    unsetenv("DISPLAY");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/keyloom-system-bus", 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/keyloom-session-bus", 1);

    KeyMonitor monitor;
    EXPECT_FALSE(monitor.watching());
    int escapes = 0;
    monitor.setHandler([&] { ++escapes; });

    int polls = 0;
    std::vector<SessionEvent> events;
    SessionEvents session({true, true, true, [&] {
                               ++polls;
                               return false;
                           }});
    session.setHandler([&](SessionEvent event) { events.push_back(event); });
    const auto until = std::chrono::steady_clock::now() + SessionEvents::pollInterval + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(escapes, 0);
    EXPECT_TRUE(events.empty());
    EXPECT_GE(polls, 2) << "DPMS is still polled: once at the start, then every interval";
}

} // namespace
} // namespace Keyloom
