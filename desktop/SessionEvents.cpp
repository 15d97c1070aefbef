#include "desktop/SessionEvents.h"

#include "desktop/Session.h"
#include "desktop/x11/Connection.h"
#include "desktop/x11/ScreenSaverEvents.h"
#include "desktop/x11/ThreadConnection.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>

namespace Keyloom {

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace

// The receiver of every source; QtDBus delivers signals to slots only.
class SessionEventsReceiver : public QObject
{
    Q_OBJECT

public:
    std::function<void(SessionEvent)> handler;
    QString sessionPath;
    bool active = true;
    bool locked = false;

    void report(SessionEvent event)
    {
        if (handler)
            handler(event);
    }

public slots:
    void prepareForSleep(bool start)
    {
        if (start)
            report(SessionEvent::WillSleep);
    }

    void sessionLock() { report(SessionEvent::ScreenLocked); }

    void screenSaverActiveChanged(bool on)
    {
        if (on)
            report(SessionEvent::ScreenSaverStarted);
    }

    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated)
    {
        if (interface != sessionInterface)
            return;
        const auto value = [&](const QString& name) -> std::optional<bool> {
            if (changed.contains(name))
                return changed.value(name).toBool();
            if (invalidated.contains(name))
                return readProperty(name);
            return std::nullopt;
        };
        // Only the turn counts: a repeated "inactive" is not a second resignation.
        if (const std::optional<bool> nowActive = value(QStringLiteral("Active"))) {
            if (active && !*nowActive)
                report(SessionEvent::SessionResigned);
            active = *nowActive;
        }
        if (const std::optional<bool> nowLocked = value(QStringLiteral("LockedHint"))) {
            if (!locked && *nowLocked)
                report(SessionEvent::ScreenLocked);
            locked = *nowLocked;
        }
    }

private:
    std::optional<bool> readProperty(const QString& name)
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(logindService, sessionPath, propertiesInterface, QStringLiteral("Get"));
        call.setArguments({sessionInterface, name});
        const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 250);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toBool();
    }
};

struct SessionEvents::Impl
{
    SessionEventsReceiver receiver;
    std::unique_ptr<X11::Connection> x11;
    std::unique_ptr<X11::ScreenSaverEvents> screenSaver;
    QSocketNotifier* x11Notifier = nullptr;
    QTimer* dpmsTimer = nullptr;
    std::function<bool()> displayAsleep;
    std::function<std::optional<std::chrono::milliseconds>()> displaySleepIn;
    bool asleep = false;

    void watchLogind();
    void watchScreenSaverBus();
    void watchX11ScreenSaver();
    void watchDpms();
    void checkDpms();
    void scheduleDpms();
    void readX11();
};

void SessionEvents::Impl::watchLogind()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    bus.connect(logindService, QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), &receiver,
                SLOT(prepareForSleep(bool)));
    const std::string path = DesktopSession::logindSessionPath();
    if (path.empty())
        return;
    receiver.sessionPath = QString::fromStdString(path);
    bus.connect(logindService, receiver.sessionPath, sessionInterface, QStringLiteral("Lock"), &receiver,
                SLOT(sessionLock()));
    bus.connect(logindService, receiver.sessionPath, propertiesInterface, QStringLiteral("PropertiesChanged"),
                &receiver, SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

void SessionEvents::Impl::watchScreenSaverBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Any sender and any path: desktops publish the interface on /ScreenSaver, /org/freedesktop/ScreenSaver or
    // /org/gnome/ScreenSaver.
    for (const char* interface : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
        bus.connect(QString(), QString(), QString::fromLatin1(interface), QStringLiteral("ActiveChanged"), &receiver,
                    SLOT(screenSaverActiveChanged(bool)));
    }
}

void SessionEvents::Impl::watchX11ScreenSaver()
{
    try {
        x11 = std::make_unique<X11::Connection>();
    } catch (const X11::X11Error&) {
        return;
    }
    screenSaver = std::make_unique<X11::ScreenSaverEvents>(*x11);
    if (!screenSaver->selected())
        return;
    x11Notifier = new QSocketNotifier(x11->fd(), QSocketNotifier::Read, &receiver);
    QObject::connect(x11Notifier, &QSocketNotifier::activated, &receiver, [this] { readX11(); });
}

void SessionEvents::Impl::readX11()
{
    if (screenSaver->readTurnedOn())
        receiver.report(SessionEvent::ScreenSaverStarted);
    // A server that went away reports nothing more; stop watching a dead descriptor.
    if (x11->broken())
        x11Notifier->setEnabled(false);
}

void SessionEvents::Impl::watchDpms()
{
    if (!displayAsleep)
        return;
    asleep = displayAsleep();
    dpmsTimer = new QTimer(&receiver);
    dpmsTimer->setSingleShot(true);
    QObject::connect(dpmsTimer, &QTimer::timeout, &receiver, [this] { checkDpms(); });
    scheduleDpms();
}

void SessionEvents::Impl::checkDpms()
{
    const bool now = displayAsleep();
    if (now && !asleep)
        receiver.report(SessionEvent::ScreensDidSleep);
    asleep = now;
    scheduleDpms();
}

void SessionEvents::Impl::scheduleDpms()
{
    // The display goes off on its own only when the server's DPMS timeout passes without input; the next look
    // is just after that moment, or a slow one for a change forced by hand (xset dpms force off) or for DPMS
    // being switched on. A display already off is only looked at slowly, for when it comes back on.
    std::chrono::milliseconds wait = SessionEvents::pollInterval;
    if (displaySleepIn) {
        wait = SessionEvents::slowPollInterval;
        if (!asleep) {
            if (const std::optional<std::chrono::milliseconds> until = displaySleepIn(); until && until->count() > 0)
                wait = std::clamp(*until + std::chrono::milliseconds(200), SessionEvents::pollInterval,
                                  SessionEvents::slowPollInterval);
        }
    }
    dpmsTimer->start(wait);
}

SessionEvents::SessionEvents()
    : SessionEvents(Sources{true, true, true, DesktopSession::systemSources().displayAsleep,
                            []() -> std::optional<std::chrono::milliseconds> {
                                try {
                                    return X11::untilDisplayMaySleep(X11::threadConnection());
                                } catch (const X11::X11Error&) {
                                    return std::nullopt;
                                }
                            }})
{
}

SessionEvents::SessionEvents(Sources sources) : m_impl(std::make_unique<Impl>())
{
    m_impl->displayAsleep = std::move(sources.displayAsleep);
    m_impl->displaySleepIn = std::move(sources.displaySleepIn);
    if (sources.logind)
        m_impl->watchLogind();
    if (sources.screenSaverBus)
        m_impl->watchScreenSaverBus();
    if (sources.x11ScreenSaver)
        m_impl->watchX11ScreenSaver();
    m_impl->watchDpms();
}

SessionEvents::~SessionEvents() = default;

void SessionEvents::setHandler(std::function<void(SessionEvent)> handler)
{
    m_impl->receiver.handler = std::move(handler);
}

} // namespace Keyloom

#include "SessionEvents.moc"
