#include "desktop/Session.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QThread>

#include <atomic>
#include <cstdlib>

namespace Keyloom {
namespace {

// Answers the two logind calls availability makes, on its own thread so the blocking callers are served.
class FakeLogind : public QDBusVirtualObject
{
public:
    std::atomic<bool> hasSession = true;
    QVariantMap session;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        QDBusMessage reply;
        if (message.member() == QLatin1String("GetSessionByPID")) {
            reply = hasSession ? message.createReply(QVariant::fromValue(
                                     QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/c1"))))
                               : message.createErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                                                          QStringLiteral("no session"));
        } else if (message.member() == QLatin1String("GetAll")) {
            reply = message.createReply(QVariant(session));
        } else {
            return false;
        }
        return connection.send(reply);
    }
};

TEST(DesktopSession, LogindSessionMustBeActiveLocalAndOnline)
{
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_NE(address, nullptr) << "run inside scripts/x11-session";
    int argc = 1;
    char name[] = "keyloom_desktop_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    QThread thread;
    thread.start();
    FakeLogind logind;
    QDBusConnection service = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("fake-logind"));
    ASSERT_TRUE(service.isConnected());
    ASSERT_TRUE(
        service.registerVirtualObject(QStringLiteral("/org/freedesktop/login1"), &logind, QDBusConnection::SubPath));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.login1")));
    logind.moveToThread(&thread);

    // Everything else about the desktop passes, so the logind answer decides.
    DesktopSession::Sources sources = DesktopSession::systemSources();
    sources.displayAsleep = [] { return false; };
    sources.secureInput = [] { return false; };
    sources.frontmostApplication = [] { return std::nullopt; };

    const struct
    {
        const char* what;
        QVariantMap session;
        bool available;
    } cases[] = {
        {"active local", {{"Active", true}, {"State", "active"}, {"Remote", false}}, true},
        {"inactive", {{"Active", false}, {"State", "online"}, {"Remote", false}}, false},
        {"active but closing", {{"Active", true}, {"State", "closing"}, {"Remote", false}}, false},
        {"remote", {{"Active", true}, {"State", "active"}, {"Remote", true}}, false},
        {"Active missing", {{"State", "active"}, {"Remote", false}}, false},
        {"Active not a Bool", {{"Active", 1}, {"State", "active"}, {"Remote", false}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QMetaObject::invokeMethod(
            &logind, [&] { logind.session = c.session; }, Qt::BlockingQueuedConnection);
        EXPECT_EQ(DesktopSession::available(sources), c.available);
    }

    logind.hasSession = false;
    EXPECT_TRUE(DesktopSession::available(sources)) << "no session of ours: nothing says it is inactive";

    service.unregisterService(QStringLiteral("org.freedesktop.login1"));
    service.unregisterObject(QStringLiteral("/org/freedesktop/login1"), QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
    thread.quit();
    thread.wait();
}

} // namespace
} // namespace Keyloom
