#include "desktop/Session.h"

#include "core/Models.h"
#include "core/Text.h"
#include "desktop/Permissions.h"
#include "desktop/x11/ThreadConnection.h"
#include "desktop/x11/WindowQueries.h"

#include <xcb/dpms.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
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
            throw MacroError("Keyloom is already running for this user.");
        throw std::system_error(error, std::generic_category(), "Cannot lock " + file.string());
    }
    return descriptor;
}

constexpr int busTimeoutMs = 250;
const QString logindService = QStringLiteral("org.freedesktop.login1");

// No system bus, no logind or no session of ours: nothing says the session is inactive.
bool logindSessionActive()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return true;
    QDBusMessage find = QDBusMessage::createMethodCall(logindService, QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("GetSessionByPID"));
    find << static_cast<quint32>(::getpid());
    const QDBusMessage found = bus.call(find, QDBus::Block, busTimeoutMs);
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().isEmpty())
        return true;
    const QDBusObjectPath path = qvariant_cast<QDBusObjectPath>(found.arguments().first());
    QDBusMessage get = QDBusMessage::createMethodCall(
        logindService, path.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    get << QStringLiteral("org.freedesktop.login1.Session");
    const QDBusMessage properties = bus.call(get, QDBus::Block, busTimeoutMs);
    if (properties.type() != QDBusMessage::ReplyMessage || properties.arguments().isEmpty())
        return true;
    const QVariantMap values = qdbus_cast<QVariantMap>(properties.arguments().first());
    // Once logind answers, each fact must be present with the right type.
    const QVariant active = values.value(QStringLiteral("Active"));
    const QVariant state = values.value(QStringLiteral("State"));
    const QVariant remote = values.value(QStringLiteral("Remote"));
    return active.typeId() == QMetaType::Bool && active.toBool() && state.typeId() == QMetaType::QString &&
           state.toString() == QStringLiteral("active") && remote.typeId() == QMetaType::Bool && !remote.toBool();
}

bool dpmsAsleep()
{
    try {
        X11::Connection& connection = X11::threadConnection();
        if (!connection.hasExtension(&xcb_dpms_id))
            return false;
        auto info = connection.reply(xcb_dpms_info_reply, xcb_dpms_info(connection.get()));
        return info && info->state && info->power_level != XCB_DPMS_DPMS_MODE_ON;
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

Sources systemSources()
{
    return {logindSessionActive, dpmsAsleep, Permissions::secureInput, activeApplication};
}

bool available()
{
    return available(systemSources());
}

bool available(const Sources& sources)
{
    if (!sources.sessionActive())
        return false;
    if (sources.displayAsleep())
        return false;
    if (sources.secureInput())
        return false;
    // A desktop with no active window is available; only a greeter or locker in front is not.
    std::optional<std::vector<std::string>> front = sources.frontmostApplication();
    return !front || !greeterOrLocker(*front);
}

} // namespace DesktopSession

} // namespace Keyloom
