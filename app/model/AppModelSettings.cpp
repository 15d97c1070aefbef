#include "app/model/AppModel.h"
#include "app/model/ModelThreads.h"

#include "core/Limits.h"
#include "core/Storage.h"

#include <algorithm>

namespace Keyloom {

void AppModel::saveSettings()
{
    if (m_inert) {
        return;
    }
    guarded([&] { MacroStorage::atomicWrite(m_settings.encode(), m_directory / "Settings.json"); });
}

void AppModel::configureHotkeys()
{
    // An instance without the session lock registers nothing: the running one owns the shortcuts.
    if (m_inert || !m_services.hotkeys) {
        return;
    }
    const Shortcut record = m_settings.recordShortcut;
    const Shortcut play = m_settings.playShortcut;
    const Shortcut stop = m_settings.stopShortcut;
    try {
        m_services.hotkeys->configure(record, play, stop);
    } catch (const std::exception& failure) {
        // Only the alert: the previous shortcuts stay registered and the recorder keeps its control keys.
        setError(describe(failure));
        return;
    }
    if (m_services.recorder) {
        m_services.recorder->setControlKeys({record, play, stop});
    }
}

void AppModel::toggleLogin(bool enabled)
{
    if (m_inert || !m_services.loginItem) {
        return;
    }
    if (enabled) {
        if (!guarded([&] { m_services.loginItem->enable(); })) {
            return;
        }
    } else {
        // The status is shown first; a failure of the removal, on a later turn of the event loop, replaces it.
        HandBack(this)([](AppModel& model) { model.guarded([&] { model.m_services.loginItem->disable(); }); });
    }
    setStatus("Login setting updated.");
}

bool AppModel::loginEnabled() const
{
    if (!m_services.loginItem) {
        return false;
    }
    try {
        return m_services.loginItem->enabled();
    } catch (const std::exception&) {
        return false;
    }
}

// --- The Settings page's edits and when they are written ----------------------------------------------------------

void AppModel::setRecordKeyboard(bool on)
{
    m_settings.keyboard = on;
    emit settingsChanged();
}

void AppModel::setRecordMoves(bool on)
{
    m_settings.moves = on;
    emit settingsChanged();
}

void AppModel::setHideWhileRunning(bool on)
{
    m_settings.hideWhileRunning = on;
    emit settingsChanged();
}

void AppModel::stepCountdown(int delta)
{
    m_settings.recordCountdown =
        std::clamp(m_settings.recordCountdown + delta, Limits::minRecordCountdown, Limits::maxRecordCountdown);
    emit settingsChanged();
}

void AppModel::setShortcutKey(Shortcut AppSettings::*shortcut, std::uint32_t keyCode)
{
    (m_settings.*shortcut).keyCode = keyCode;
    emit settingsChanged();
}

void AppModel::applyShortcuts()
{
    configureHotkeys();
    saveSettings();
}

void AppModel::setSettingsPageShown(bool shown)
{
    if (shown) {
        m_settingsPageMinute = m_permissionRevision / 60;
        return;
    }
    // Leaving the page (another page, or the window closed) writes what its switches and pickers changed.
    m_settingsPageMinute.reset();
    saveSettings();
}

void AppModel::removeRecent(const std::string& path)
{
    std::erase(m_settings.recent, path);
    emit settingsChanged();
    saveSettings();
}

} // namespace Keyloom
