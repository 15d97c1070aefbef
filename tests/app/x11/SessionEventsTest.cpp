#include "desktop/SessionEvents.h"
#include "app/model/AppModel.h"
#include "app/model/DesktopServices.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/support/app/ModelHarness.h"
#include "tests/support/x11/FakeInput.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace Keyloom {
namespace {

using namespace std::chrono_literals;

const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/c7");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// Stands in for logind: names our session; everything else is a signal the test sends.
class FakeLogind : public QDBusVirtualObject
{
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("GetSessionByPID"))
            return false;
        return connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(sessionPath))));
    }
};

class SessionEventsOnTheDesktop : public testing::Test
{
protected:
    void SetUp() override
    {
        Keyloom::Test::ensureQtApplication();
        const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        ASSERT_NE(address, nullptr) << "run inside scripts/x11-session";
        thread.start();
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(
            bus.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &logind, QDBusConnection::SubPath));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.login1")));
        // Served from another thread: the events' set-up asks for the session path and waits for the answer.
        logind.moveToThread(&thread);
    }

    void TearDown() override
    {
        bus.unregisterService(QStringLiteral("org.freedesktop.login1"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/login1"), QDBusConnection::UnregisterTree);
        thread.quit();
        thread.wait();
    }

    void signal(const QString& path, const QString& interface, const QString& name, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(arguments);
        ASSERT_TRUE(bus.send(message));
    }
    void sessionProperty(const QString& name, bool value)
    {
        signal(sessionPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
               {sessionInterface, QVariantMap{{name, value}}, QStringList{}});
    }
    static void xset(const char* arguments)
    {
        ASSERT_EQ(std::system((std::string("xset ") + arguments).c_str()), 0) << arguments;
    }

    QThread thread;
    FakeLogind logind;
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(std::getenv("DBUS_SYSTEM_BUS_ADDRESS")),
                                                        QStringLiteral("keyloom-fake-logind"));
    std::shared_ptr<std::atomic<bool>> asleep = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(SessionEventsOnTheDesktop, EachSourceClosesScheduledRunsAndStopsWithItsReason)
{
    const std::string unavailable = "Stopped because the desktop became unavailable.";
    const std::string locked = "Stopped because the screen was locked.";
    struct Case
    {
        const char* name;
        std::function<void()> fire;
        std::function<void()> reset; // back to the state before, so the next firing is a change again
        std::string reason;
    };
    const Case cases[] = {
        {"logind PrepareForSleep",
         [&] {
             signal(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                    QStringLiteral("PrepareForSleep"), {true});
         },
         [&] {
             signal(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                    QStringLiteral("PrepareForSleep"), {false});
         },
         unavailable},
        {"DPMS off", [&] { *asleep = true; }, [&] { *asleep = false; }, unavailable},
        {"session no longer active", [&] { sessionProperty(QStringLiteral("Active"), false); },
         [&] { sessionProperty(QStringLiteral("Active"), true); }, unavailable},
        {"logind Lock", [&] { signal(sessionPath, sessionInterface, QStringLiteral("Lock"), {}); }, [] {}, locked},
        {"LockedHint", [&] { sessionProperty(QStringLiteral("LockedHint"), true); },
         [&] { sessionProperty(QStringLiteral("LockedHint"), false); }, locked},
        {"freedesktop screen saver",
         [&] {
             signal(QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
                    QStringLiteral("ActiveChanged"), {true});
         },
         [] {}, locked},
        {"GNOME screen saver",
         [&] {
             signal(QStringLiteral("/org/gnome/ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver"),
                    QStringLiteral("ActiveChanged"), {true});
         },
         [] {}, locked},
        {"MIT-SCREEN-SAVER", [] { xset("s activate"); }, [] { xset("s reset"); }, locked},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Keyloom::Test::ModelHarness h;
        Services services = h.fakes.services();
        const auto flag = asleep;
        services.sessionEvents = DesktopServices::sessionEvents({true, true, true, [flag] { return flag->load(); }});
        h.model =
            std::make_unique<AppModel>(AppModelOptions{.dataDirectory = h.data(), .startServices = true}, services);
        AppModel& watched = *h.model;
        // DPMS is polled: a reset must last a poll to be seen.
        const auto settle = c.reason == unavailable && std::string(c.name) == "DPMS off"
                                ? SessionEvents::pollInterval + 300ms
                                : std::chrono::milliseconds(200);

        // Idle: only the permission for scheduled runs falls back.
        watched.setScheduleSessionReady(true);
        c.fire();
        EXPECT_TRUE(Keyloom::Test::pumpUntil([&] { return !watched.scheduleSessionReady(); }));
        EXPECT_EQ(watched.state(), "Ready");
        c.reset();
        Keyloom::Test::pumpEvents(settle);

        watched.setScheduleSessionReady(true);
        AppModelTestAccess::setRecording(watched, true);
        c.fire();
        EXPECT_TRUE(Keyloom::Test::pumpUntil([&] { return !watched.recording(); }));
        EXPECT_FALSE(watched.scheduleSessionReady());
        EXPECT_EQ(watched.status(), c.reason);
        c.reset();
        Keyloom::Test::pumpEvents(settle);
    }
}

TEST(SessionEventsDpms, LooksJustAfterTheDisplayCouldSleepRatherThanEverySecond)
{
    Keyloom::Test::ensureQtApplication();
    auto asleep = std::make_shared<std::atomic<bool>>(false);
    auto reads = std::make_shared<std::atomic<int>>(0);
    SessionEvents::Sources sources{false, false, false,
                                   [asleep, reads] {
                                       ++*reads;
                                       return asleep->load();
                                   },
                                   [asleep]() -> std::optional<std::chrono::milliseconds> {
                                       if (asleep->load())
                                           return std::nullopt;
                                       return 1500ms;
                                   }};
    SessionEvents events(sources);
    std::vector<SessionEvent> seen;
    events.setHandler([&](SessionEvent event) { seen.push_back(event); });
    EXPECT_EQ(reads->load(), 1) << "read once at the start";
    // The server's timeout turns the display off at 1.5 s; nothing polls before that.
    Keyloom::Test::pumpEvents(1000ms);
    EXPECT_EQ(reads->load(), 1);
    *asleep = true;
    EXPECT_TRUE(Keyloom::Test::pumpUntil([&] { return !seen.empty(); }, 3000ms));
    EXPECT_EQ(reads->load(), 2);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], SessionEvent::ScreensDidSleep);
    Keyloom::Test::pumpEvents(1500ms);
    EXPECT_EQ(reads->load(), 2) << "a display already off is looked at only slowly";
}

} // namespace
} // namespace Keyloom
