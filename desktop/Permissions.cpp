#include "desktop/Permissions.h"

#include "core/Models.h"
#include "desktop/x11/KeyboardGrabs.h"
#include "desktop/x11/Probes.h"
#include "desktop/x11/ThreadConnection.h"

#include <QUrl>

namespace Keyloom::Permissions {

namespace {

// False when no X display is reachable (this includes a Wayland session without X).
template <typename Probe>
bool probe(Probe probe)
{
    try {
        X11::Connection& connection = X11::threadConnection();
        return probe(connection) && !connection.broken();
    } catch (const X11::X11Error&) {
        return false;
    }
}

} // namespace

bool accessibility()
{
    return probe(X11::hasXTest);
}

bool inputMonitoring()
{
    return probe(X11::hasXInput22);
}

bool screenRecording()
{
    return probe(X11::canReadRoot);
}

bool secureInput(int ownKeyGrabs)
{
    return probe(
        [ownKeyGrabs](X11::Connection& connection) { return X11::secureInputOn(connection, ownKeyGrabs); });
}

void requestAccessibility()
{
    accessibility();
}

bool requestInput()
{
    return inputMonitoring();
}

bool requestScreen()
{
    return screenRecording();
}

void requirePlayback()
{
    if (!accessibility())
        throw MacroError(playbackMessage);
}

void requireInput()
{
    if (!inputMonitoring())
        throw MacroError(inputMessage);
}

void requireScreen()
{
    if (!screenRecording())
        throw MacroError(screenMessage);
}

std::optional<std::string> settingsLink(std::string_view pane)
{
    const std::string text = "x-apple.systempreferences:com.apple.preference.security?" + std::string(pane);
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return text;
}

void openSettings(std::string_view) {}

} // namespace Keyloom::Permissions
