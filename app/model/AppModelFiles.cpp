// Files, autosave and recovery: new, open and save, the recent list, the background autosave to Recovery.klom,
// recovering it, preserving a changed macro before another replaces it, and the last write at quit.
//
// Unsaved work is never replaced or overwritten unseen: a changed document is preserved under Recovered/ before
// new, open, recover or restore replace it, and the previous session's Recovery.klom, while it waits to be
// recovered, is moved there before the first autosave or removal would touch it.

#include "app/model/AppModel.h"
#include "app/model/ModelThreads.h"

#include "core/Storage.h"
#include "core/Text.h"
#include "core/Validation.h"

#include <algorithm>
#include <system_error>

namespace Keyloom {

namespace {

namespace fs = std::filesystem;

constexpr const char* recoveryFileName = "Recovery.klom";
constexpr const char* recoveredFolderName = "Recovered";
constexpr const char* recoveryFailedStatus = "Recovery could not be saved. Save this macro to a writable location.";

MacroDocument readDocument(const fs::path& file, bool validate)
{
    const std::string text = MacroStorage::readBounded(file);
    return MacroStorage::decode(text, validate);
}

fs::path preservedFile(const fs::path& directory)
{
    return directory / recoveredFolderName / (Uuid::random().text() + ".klom");
}

} // namespace

// --- Replacing the document ------------------------------------------------------------------------------------

bool AppModel::preserveCurrent()
{
    if (!m_dirty) {
        return true;
    }
    return guarded([&] { MacroStorage::save(*m_document, preservedFile(m_directory), true); });
}

void AppModel::replaceWith(MacroDocument document, std::optional<fs::path> path, bool changed)
{
    closeSheets();
    replaceDocument(std::move(document));
    setPath(std::move(path));
    setDirty(changed);
    setSelection(std::nullopt);
    m_history = History();
    historyWritten();
    setPage(WorkspacePage::Recorder);
}

void AppModel::closeSheets()
{
    if (m_editing) {
        setEditing(std::nullopt);
    }
    setShowOptions(false);
    setShowConversion(false);
}

bool AppModel::setAsidePendingRecovery()
{
    if (!m_recoveryAvailable) {
        return true;
    }
    const fs::path file = m_directory / recoveryFileName;
    std::error_code error;
    // Only a file is the last session's work; anything else in its place is no macro and is left to fail the
    // writes on its own.
    if (!fs::is_regular_file(fs::symlink_status(file, error))) {
        return true;
    }
    const fs::path target = preservedFile(m_directory);
    fs::create_directories(target.parent_path(), error);
    error.clear();
    fs::rename(file, target, error);
    if (error) {
        return false;
    }
    setRecoveryAvailable(false);
    return true;
}

void AppModel::clearRecovery()
{
    if (!m_recoveryWriting) {
        if (!setAsidePendingRecovery()) {
            // Kept in place and still offered, rather than removed unseen.
            return;
        }
        std::error_code ignored;
        fs::remove(m_directory / recoveryFileName, ignored);
    }
    setRecoveryAvailable(false);
}

void AppModel::newMacro()
{
    if (busy() || !preserveCurrent()) {
        return;
    }
    MacroDocument document;
    stampDesktop(document);
    replaceWith(std::move(document), std::nullopt, false);
    clearRecovery();
    setStatus("New macro. Press Record to begin.");
}

void AppModel::openDialog()
{
    if (busy()) {
        return;
    }
    std::optional<fs::path> file;
    if (m_services.panels) {
        ModalScope modal(*this);
        file = m_services.panels->openMacro(lastFolder());
    }
    if (file) {
        open(*file);
    }
}

fs::path AppModel::lastFolder() const
{
    // The recent list leads with the macro last opened or saved.
    if (m_settings.recent.empty()) {
        return {};
    }
    const fs::path folder = fs::path(m_settings.recent.front()).parent_path();
    std::error_code error;
    return fs::is_directory(folder, error) ? folder : fs::path();
}

void AppModel::showDataFolder()
{
    std::error_code ignored;
    fs::create_directories(m_directory, ignored);
    if (m_services.shell && !m_services.shell->openFolder(m_directory)) {
        setStatus("No program is set up to open folders. The library and recovery folder is " + m_directory.string() +
                  ".");
    }
}

std::optional<fs::path> AppModel::chooseItem(bool folders)
{
    if (!m_services.panels) {
        return std::nullopt;
    }
    ModalScope modal(*this);
    std::optional<fs::path> chosen = m_services.panels->openItem();
    // Launch opens folders too; the item panel offers files, so an empty answer falls back to a folder.
    if (!chosen && folders) {
        chosen = m_services.panels->chooseFolder();
    }
    return chosen;
}

std::optional<fs::path> AppModel::choosePng(const std::string& title, const std::string& proposedName)
{
    if (!m_services.panels) {
        return std::nullopt;
    }
    ModalScope modal(*this);
    return m_services.panels->savePng(title, proposedName);
}

bool AppModel::open(const fs::path& file)
{
    if (busy() || !preserveCurrent()) {
        return false;
    }
    MacroDocument document;
    if (!guarded([&] { document = readDocument(file, true); })) {
        return false;
    }
    std::error_code error;
    fs::path location = fs::absolute(file, error);
    if (error) {
        location = file;
    }
    const bool windows = document.formatVersion == 1;
    replaceWith(std::move(document), location, false);
    clearRecovery();
    remember(location);
    setStatus(windows ? "Windows macro opened. Review and convert before playback."
                      : "Macro opened. Review its actions before playback.");
    return true;
}

void AppModel::remember(const fs::path& file)
{
    const std::string text = file.string();
    if (!Text::validUtf8(text)) {
        // Settings.json holds JSON text: such a name could never be written, and every later save would fail.
        log("Kept out of the recent files because its name is not valid UTF-8: " +
            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdString());
        return;
    }
    std::vector<std::string>& recent = m_settings.recent;
    std::erase(recent, text);
    recent.insert(recent.begin(), text);
    if (recent.size() > AppSettings::maxRecent) {
        recent.resize(AppSettings::maxRecent);
    }
    emit settingsChanged();
    saveSettings();
}

bool AppModel::save(SaveRequest request)
{
    if (busy()) {
        return false;
    }
    if (!guarded([&] { MacroValidator::validate(*m_document); })) {
        return false;
    }
    std::optional<fs::path> target = m_path;
    if (request.choose || !target) {
        target.reset();
        if (m_services.panels) {
            ModalScope modal(*this);
            target = m_services.panels->saveMacro(m_document->name + ".klom");
        }
        if (!target) {
            return false;
        }
    }
    // The name is document text, so UTF-8: bytes of a file name in another encoding stand as U+FFFD.
    const std::string stem = target->stem().string();
    const std::string name = QString::fromUtf8(stem.data(), static_cast<qsizetype>(stem.size())).toStdString();
    const bool renamed = name != m_document->name;
    const bool written = guarded([&] {
        if (renamed) {
            MacroDocument copy = *m_document;
            copy.name = name;
            MacroStorage::save(copy, *target, false);
        } else {
            MacroStorage::save(*m_document, *target, false);
        }
    });
    if (!written) {
        return false;
    }
    // The history stays: the person can undo past a save.
    applyWrite({[&](MacroDocument& document) { document.name = name; }, DocumentChange::Signal::DocumentMetaChanged},
               false);
    setPath(*target);
    setDirty(false);
    clearRecovery();
    remember(*target);
    setStatus("Macro saved.");
    return true;
}

void AppModel::recover()
{
    if (busy() || !preserveCurrent()) {
        return;
    }
    MacroDocument document;
    if (!guarded([&] { document = readDocument(m_directory / recoveryFileName, false); })) {
        return;
    }
    // Changed, so that it is autosaved again and saving asks for a file. The file stays until then.
    replaceWith(std::move(document), std::nullopt, true);
    setRecoveryAvailable(false);
    setStatus("Unsaved recording recovered. Save it when ready.");
}

void AppModel::restoreArchived(const fs::path& file)
{
    if (busy() || !preserveCurrent()) {
        return;
    }
    MacroDocument document;
    if (!guarded([&] { document = readDocument(file, false); })) {
        return;
    }
    replaceWith(std::move(document), std::nullopt, true);
}

std::vector<fs::path> AppModel::archives() const
{
    std::vector<fs::path> found;
    std::error_code error;
    fs::directory_iterator it(m_directory / recoveredFolderName, error);
    if (error) {
        return found;
    }
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (it->path().extension() == ".klom") {
            found.push_back(it->path());
        }
    }
    if (error) {
        return {};
    }
    std::stable_sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    return found;
}

// --- Autosave ---------------------------------------------------------------------------------------------------

void AppModel::persistRecovery()
{
    if (!m_dirty || m_recoveryWriting) {
        return;
    }
    m_lastRecovery = m_services.clock->uptime();
    if (!setAsidePendingRecovery()) {
        setStatus(recoveryFailedStatus);
        return;
    }
    m_recoveryWriting = true;
    m_recoveryVersion = m_editVersion;
    const std::uint64_t generation = ++m_recoveryGeneration;
    auto failure = std::make_shared<std::exception_ptr>();
    m_recoveryFailure = failure;

    // The main thread hands over the pointer only; the copy-on-write in writable() keeps this value intact.
    std::shared_ptr<const MacroDocument> document = m_document;
    auto writer = m_recoveryWriter;
    fs::path file = m_directory / recoveryFileName;
    auto write = [document = std::move(document), writer = std::move(writer), file = std::move(file),
                  failure]() mutable {
        try {
            if (writer) {
                writer(*document, file);
            } else {
                MacroStorage::save(*document, file, true);
            }
        } catch (...) {
            *failure = std::current_exception();
        }
        // Let go before the task object itself goes, so the next edit need not copy the document.
        document.reset();
    };

    m_recoveryWrite = HandBack(this).runInPool(
        std::move(write), [generation](AppModel& model, std::exception_ptr) { model.recoveryWritten(generation); });
}

void AppModel::recoveryWritten(std::uint64_t generation)
{
    // flushForExit may have handled this ending already, before the watcher's own notice arrived.
    if (!m_recoveryWriting || generation != m_recoveryGeneration) {
        return;
    }
    if (m_recoveryFailure && *m_recoveryFailure) {
        setStatus(recoveryFailedStatus);
    } else if (!m_dirty && m_editVersion != m_recoveryVersion) {
        // Saved, opened or replaced while the write was in flight: clearRecovery left the removal to us.
        std::error_code ignored;
        fs::remove(m_directory / recoveryFileName, ignored);
    }
    m_recoveryFailure.reset();
    m_recoveryWriting = false;
}

void AppModel::flushForExit()
{
    if (!m_ownsSession) {
        return;
    }
    if (m_recoveryWriting) {
        m_recoveryWrite.waitForFinished();
        recoveryWritten(m_recoveryGeneration);
    }
    if (m_dirty) {
        if (setAsidePendingRecovery()) {
            guarded([&] { MacroStorage::save(*m_document, m_directory / recoveryFileName, true); });
        } else {
            setStatus(recoveryFailedStatus);
        }
    }
    saveSettings();
    if (m_services.recorder) {
        m_services.recorder->shutdown();
    }
}

} // namespace Keyloom
