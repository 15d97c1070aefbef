#include "app/model/AppModel.h"
#include "app/model/ModelThreads.h"

#include "core/Limits.h"
#include "core/Storage.h"

#include <algorithm>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

namespace Keyloom {

namespace {

namespace fs = std::filesystem;

constexpr const char* settingsFileName = "Settings.json";

// "20270103T182900Z": sortable, and without the colons some file managers and drives refuse.
std::string compactUtc(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc = {};
    ::gmtime_r(&seconds, &utc);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Renames without ever replacing an existing file; false when `to` exists.
bool renameNoReplace(const fs::path& from, const fs::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    int error = errno;
    if (error == EINVAL) {
        // A file system without RENAME_NOREPLACE: link refuses an existing name as well.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        error = errno;
    }
    if (error == EEXIST) {
        return false;
    }
    throw std::system_error(error, std::generic_category(),
                            "Cannot keep the unreadable settings file \"" + from.string() + "\"");
}

} // namespace

void AppModel::readSettings()
{
    const fs::path file = m_directory / settingsFileName;
    try {
        m_settings = AppSettings::decode(MacroStorage::readBounded(file));
        return;
    } catch (const std::exception& failure) {
        m_settings = AppSettings{};
        std::error_code error;
        const fs::file_status status = fs::symlink_status(file, error);
        if (!fs::exists(status)) {
            return; // a first start, or a data folder that is not there yet: nothing to keep
        }
        // Through a link, the file it names is what the next save writes, so that is what is kept.
        fs::path kept = file;
        if (fs::is_symlink(status)) {
            kept = fs::canonical(file, error);
            if (error) {
                return; // a dangling link: nothing written yet that could be lost
            }
        }
        m_unreadableSettings = kept;
        const std::string text = "Settings.json could not be read, so the defaults are in use: " + describe(failure);
        setStatus(text);
        log(text);
    }
}

bool AppModel::setAsideUnreadableSettings()
{
    if (!m_unreadableSettings) {
        return true;
    }
    const fs::path& file = *m_unreadableSettings;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error))) {
        m_unreadableSettings.reset(); // removed meanwhile: nothing left to keep
        return true;
    }
    const std::string base = file.filename().string() + ".unreadable-" + compactUtc(m_services.clock->now());
    try {
        for (int attempt = 1;; ++attempt) {
            const fs::path aside = file.parent_path() / (attempt == 1 ? base : base + "-" + std::to_string(attempt));
            if (renameNoReplace(file, aside)) {
                m_unreadableSettings.reset();
                const std::string text = "The unreadable Settings.json was kept as " + aside.string() + ".";
                setStatus(text);
                log(text);
                return true;
            }
        }
    } catch (const std::exception& failure) {
        fail(failure);
        return false;
    }
}

void AppModel::saveSettings()
{
    if (m_inert || !setAsideUnreadableSettings()) {
        return;
    }
    guarded([&] { MacroStorage::atomicWrite(m_settings.encode(), m_directory / settingsFileName); });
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
