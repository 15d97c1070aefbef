#include "desktop/Session.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>
#include <QThread>

#include <cstdlib>

namespace Keyloom {
namespace {

const QString ownSession = QStringLiteral("/org/freedesktop/login1/session/c1");
const QString displaySession = QStringLiteral("/org/freedesktop/login1/session/c2");

// Answers the logind calls availability makes, on its own thread so the blocking callers are served.
class FakeLogind : public QDBusVirtualObject
{
public:
    bool hasSession = true;
    bool hasUser = true;
    // The user's graphical session, "/" for none.
    QString display = displaySession;
    QMap<QString, QVariantMap> sessions;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        QDBusMessage reply;
        if (message.member() == QLatin1String("GetSessionByPID")) {
            reply = hasSession ? message.createReply(QVariant::fromValue(QDBusObjectPath(ownSession)))
                               : message.createErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                                                          QStringLiteral("no session"));
        } else if (message.member() == QLatin1String("GetUser")) {
            reply = hasUser ? message.createReply(QVariant::fromValue(
                                  QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/user/_1000"))))
                            : message.createErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchUser"),
                                                       QStringLiteral("no user"));
        } else if (message.member() == QLatin1String("Get") &&
                   message.path() == QLatin1String("/org/freedesktop/login1/user/_1000")) {
            QDBusArgument value;
            value.beginStructure();
            value << (display == QLatin1String("/") ? QString() : QStringLiteral("c2")) << QDBusObjectPath(display);
            value.endStructure();
            reply = message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(value))));
        } else if (message.member() == QLatin1String("GetAll") && sessions.contains(message.path())) {
            reply = message.createReply(QVariant(sessions.value(message.path())));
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
        {"locked", {{"Active", true}, {"State", "active"}, {"Remote", false}, {"LockedHint", true}}, false},
        {"unlocked", {{"Active", true}, {"State", "active"}, {"Remote", false}, {"LockedHint", false}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QMetaObject::invokeMethod(
            &logind,
            [&] {
                logind.sessions = {{ownSession, c.session}};
            },
            Qt::BlockingQueuedConnection);
        EXPECT_EQ(DesktopSession::available(sources), c.available);
    }

    // A process outside any session (desktops start applications in scopes of their own) goes by the user's
    // graphical session; without one there is no session to be available in.
    const QVariantMap active{{"Active", true}, {"State", "active"}, {"Remote", false}};
    const QVariantMap inactive{{"Active", false}, {"State", "online"}, {"Remote", false}};
    const struct
    {
        const char* what;
        bool hasUser;
        QString display;
        QVariantMap displayState;
        bool available;
    } outside[] = {
        {"graphical session active", true, displaySession, active, true},
        {"graphical session inactive", true, displaySession, inactive, false},
        {"no graphical session", true, QStringLiteral("/"), active, false},
        {"no such user", false, displaySession, active, false},
    };
    for (const auto& c : outside) {
        SCOPED_TRACE(c.what);
        QMetaObject::invokeMethod(
            &logind,
            [&] {
                logind.hasSession = false;
                logind.hasUser = c.hasUser;
                logind.display = c.display;
                logind.sessions = {{ownSession, active}, {displaySession, c.displayState}};
            },
            Qt::BlockingQueuedConnection);
        EXPECT_EQ(DesktopSession::available(sources), c.available);
    }

    service.unregisterService(QStringLiteral("org.freedesktop.login1"));
    service.unregisterObject(QStringLiteral("/org/freedesktop/login1"), QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
    thread.quit();
    thread.wait();
    EXPECT_TRUE(DesktopSession::available(sources)) << "no logind on the bus: nothing says the session is inactive";
}

} // namespace
} // namespace Keyloom
