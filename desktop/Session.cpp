#include "desktop/Session.h"

#include "core/Models.h"
#include "core/Text.h"
#include "desktop/Permissions.h"
#include "desktop/x11/Probes.h"
#include "desktop/x11/ThreadConnection.h"
#include "desktop/x11/WindowQueries.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantMap>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

namespace Keyloom {

namespace {

std::int32_t acquireLock(const std::filesystem::path& directory)
{
    std::filesystem::create_directories(directory);
    const std::filesystem::path file = directory / "instance.lock";
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw MacroError("The local data folder is not writable.");
    int result;
    do {
        result = ::flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(descriptor);
        if (error == EWOULDBLOCK)
            throw MacroError(SessionLock::alreadyRunningMessage);
        throw std::system_error(error, std::generic_category(), "Cannot lock " + file.string());
    }
    return descriptor;
}

constexpr int busTimeoutMs = 250;
const QString logindService = QStringLiteral("org.freedesktop.login1");

// An error logind itself gave (no such session or user), as against a bus or service that did not answer.
bool logindAnswered(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ErrorMessage &&
           reply.errorName().startsWith(QStringLiteral("org.freedesktop.login1."));
}

QDBusMessage callLogind(QDBusConnection& bus, const QString& path, const QString& interface, const QString& method,
                        const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(logindService, path, interface, method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, busTimeoutMs);
}

enum class SessionPath { Found, None, Unknown };

// Our process's session or, for a process outside any session (applications that the desktop starts in
// their own service scopes), the user's graphical session, as logind names it.
SessionPath sessionPath(QDBusConnection& bus, QString& path)
{
    const QString manager = QStringLiteral("/org/freedesktop/login1");
    const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
    const QDBusMessage bySelf = callLogind(bus, manager, managerInterface, QStringLiteral("GetSessionByPID"),
                                           {static_cast<quint32>(::getpid())});
    if (bySelf.type() == QDBusMessage::ReplyMessage && !bySelf.arguments().isEmpty()) {
        path = qvariant_cast<QDBusObjectPath>(bySelf.arguments().first()).path();
        return SessionPath::Found;
    }
    if (!logindAnswered(bySelf))
        return SessionPath::Unknown;

    const QDBusMessage user =
        callLogind(bus, manager, managerInterface, QStringLiteral("GetUser"), {static_cast<quint32>(::getuid())});
    if (user.type() != QDBusMessage::ReplyMessage || user.arguments().isEmpty())
        return logindAnswered(user) ? SessionPath::None : SessionPath::Unknown;
    const QDBusMessage display = callLogind(bus, qvariant_cast<QDBusObjectPath>(user.arguments().first()).path(),
                                            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                            {QStringLiteral("org.freedesktop.login1.User"), QStringLiteral("Display")});
    if (display.type() != QDBusMessage::ReplyMessage || display.arguments().isEmpty())
        return logindAnswered(display) ? SessionPath::None : SessionPath::Unknown;
    // Display is (session id, object path); a user without a graphical session has ("", "/").
    const QVariant value = qvariant_cast<QDBusVariant>(display.arguments().first()).variant();
    if (!value.canConvert<QDBusArgument>())
        return SessionPath::Unknown;
    QString id;
    QDBusObjectPath object;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginStructure();
    argument >> id >> object;
    argument.endStructure();
    if (id.isEmpty() || object.path() == QStringLiteral("/"))
        return SessionPath::None;
    path = object.path();
    return SessionPath::Found;
}

// No system bus or no logind: nothing says the session is inactive. Once logind answers, there must be a
// session of ours (or a graphical one of our user) and it must be active, local and in the foreground.
bool logindSessionActive()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return true;
    QString path;
    switch (sessionPath(bus, path)) {
    case SessionPath::Unknown:
        return true;
    case SessionPath::None:
        return false;
    case SessionPath::Found:
        break;
    }
    const QDBusMessage properties =
        callLogind(bus, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"),
                   {QStringLiteral("org.freedesktop.login1.Session")});
    if (properties.type() != QDBusMessage::ReplyMessage || properties.arguments().isEmpty())
        return true;
    const QVariantMap values = qdbus_cast<QVariantMap>(properties.arguments().first());
    // Each fact must be present with the right type.
    const QVariant active = values.value(QStringLiteral("Active"));
    const QVariant state = values.value(QStringLiteral("State"));
    const QVariant remote = values.value(QStringLiteral("Remote"));
    // A locked session is no place to type into; logind versions without the hint leave it to the grab test.
    const QVariant locked = values.value(QStringLiteral("LockedHint"));
    if (locked.typeId() == QMetaType::Bool && locked.toBool())
        return false;
    return active.typeId() == QMetaType::Bool && active.toBool() && state.typeId() == QMetaType::QString &&
           state.toString() == QStringLiteral("active") && remote.typeId() == QMetaType::Bool && !remote.toBool();
}

bool dpmsAsleep()
{
    try {
        return X11::displayAsleep(X11::threadConnection());
    } catch (const X11::X11Error&) {
        return false;
    }
}

std::optional<std::vector<std::string>> activeApplication()
{
    try {
        X11::Connection& connection = X11::threadConnection();
        if (auto window = X11::activeWindow(connection))
            return X11::applicationIds(connection, *window);
    } catch (const X11::X11Error&) {
    }
    return std::nullopt;
}

// Greeters and lockers that show a managed window in front (lockers that only grab count as Secure Input).
bool greeterOrLocker(const std::vector<std::string>& ids)
{
    constexpr std::array<std::string_view, 4> marks{"greeter", "screensaver", "screenlocker", "lockscreen"};
    for (const std::string& id : ids) {
        const std::string folded = Text::foldCase(id);
        for (std::string_view mark : marks) {
            if (folded.find(mark) != std::string::npos)
                return true;
        }
    }
    return false;
}

} // namespace

SessionLock::SessionLock(const std::filesystem::path& directory) : descriptor(acquireLock(directory)) {}

SessionLock::~SessionLock()
{
    ::flock(descriptor, LOCK_UN);
    ::close(descriptor);
}

namespace DesktopSession {

Sources systemSources(Permissions::OwnKeyGrabs ownKeyGrabs)
{
    auto secureInput = [ownKeyGrabs = std::move(ownKeyGrabs)] {
        return Permissions::secureInput(ownKeyGrabs ? ownKeyGrabs() : 0);
    };
    return {logindSessionActive, dpmsAsleep, std::move(secureInput), activeApplication};
}

bool available()
{
    return available(systemSources());
}

bool available(const Sources& sources)
{
    if (sources.sessionActive && !sources.sessionActive())
        return false;
    if (sources.displayAsleep && sources.displayAsleep())
        return false;
    if (sources.secureInput && sources.secureInput())
        return false;
    if (!sources.frontmostApplication)
        return true;
    // A desktop with no active window is available; only a greeter or locker in front is not.
    std::optional<std::vector<std::string>> front = sources.frontmostApplication();
    return !front || !greeterOrLocker(*front);
}

} // namespace DesktopSession

std::string DesktopSession::logindSessionPath()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return {};
    QString path;
    if (sessionPath(bus, path) != SessionPath::Found)
        return {};
    return path.toStdString();
}

} // namespace Keyloom
