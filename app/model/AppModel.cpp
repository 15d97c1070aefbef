#include "app/model/AppModel.h"

#include "core/Playback.h"
#include "core/Storage.h"
#include "desktop/Session.h"

#include <QDateTime>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>

#include <cstdlib>
#include <system_error>

namespace Keyloom {

namespace {

constexpr auto tickInterval = std::chrono::milliseconds(100);
constexpr auto autosaveSpacing = std::chrono::milliseconds(3000);

// The locale's standard time with seconds and without a time zone: its short time format with the seconds
// added after the minutes, separated as the hours and minutes are ("H:mm" → "H:mm:ss", "H.mm" → "H.mm.ss").
// The long format is no substitute: it carries the zone, and in some locales words ("13時05分09秒").
QString timeFormatWithSeconds(const QLocale& locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == u'\'') {
            quoted = !quoted;
        } else if (!quoted && format[i] == u's') {
            return format;
        }
    }
    quoted = false;
    for (qsizetype i = 0; i + 1 < format.size(); ++i) {
        if (format[i] == u'\'') {
            quoted = !quoted;
        } else if (!quoted && format[i] == u'm' && format[i + 1] == u'm') {
            const QChar before = i > 0 ? format[i - 1] : QChar(u':');
            const QChar separator = before.isLetter() || before == u'\'' ? QChar(u':') : before;
            format.insert(i + 2, QString(separator) + QStringLiteral("ss"));
            return format;
        }
    }
    return QStringLiteral("HH:mm:ss");
}

} // namespace

AppModel::AppModel(std::optional<std::filesystem::path> dataDirectory, bool startServices, Services services,
                   QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_document(std::make_shared<MacroDocument>())
{
    if (!m_services.clock) {
        m_services.clock = std::make_shared<SystemClock>();
    }
    m_directory = dataDirectory ? *dataDirectory : defaultDataDirectory();

    readSettings();

    std::error_code ignored;
    m_recoveryAvailable = std::filesystem::exists(m_directory / "Recovery.klom", ignored);

    if (startServices) {
        this->startServices();
    }
}

AppModel::~AppModel()
{
    // A run or a recorder start still going must not call back into a model that is gone: their hand-overs go
    // through QPointer, and the threads are joined here before the members they read disappear.
    m_recordStop.request_stop();
    if (m_playThread.joinable()) {
        m_playThread.request_stop();
        m_playThread.join();
    }
    if (m_recordStartThread.joinable()) {
        m_recordStartThread.join();
    }
    for (QFutureWatcher<void>* watcher : {m_recoveryWatcher, m_exportWatcher}) {
        if (watcher) {
            watcher->waitForFinished();
        }
    }
}

std::filesystem::path AppModel::defaultDataDirectory()
{
    std::filesystem::path base;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // The base-directory rules ignore a relative XDG_DATA_HOME.
    if (dataHome && *dataHome && std::filesystem::path(dataHome).is_absolute()) {
        base = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : "/") / ".local" / "share";
    }
    return base / applicationId;
}

std::string AppModel::describe(const std::exception& error)
{
    if (const auto* macro = dynamic_cast<const MacroError*>(&error)) {
        return macro->message();
    }
    // The system's own words ("Not a directory"), not the library's decorated what().
    if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        const std::string text = file->code().message();
        if (file->path1().empty()) {
            return text;
        }
        // Appended piece by piece: GCC 12 at -O3 misreads "literal" + std::string&& as an overlapping copy.
        std::string described(1, '"');
        described.append(file->path1().string()).append("\": ").append(text);
        return described;
    }
    return error.what();
}

void AppModel::startServices()
{
    try {
        m_instanceLock = std::make_unique<SessionLock>(m_directory);
    } catch (const std::exception& failure) {
        // Inert for good: busy, nothing registered, nothing periodic, nothing written.
        m_inert = true;
        const std::string text = describe(failure);
        setError(text);
        setWorking(true);
        setStatus(text);
        return;
    }
    m_ownsSession = true;

    configureHotkeys();
    QPointer<AppModel> self(this);
    if (m_services.hotkeys) {
        m_services.hotkeys->setAction([self](int id) {
            if (self) {
                self->onShortcut(id);
            }
        });
    }
    if (m_services.escapeMonitor) {
        m_services.escapeMonitor->setHandler([self] {
            if (self) {
                self->onEscape();
            }
        });
    }
    if (m_services.sessionEvents) {
        m_services.sessionEvents->setHandler([self](SessionEvent event) {
            if (self) {
                self->onSessionEvent(event);
            }
        });
    }

    m_timer = new QTimer(this);
    m_timer->setInterval(tickInterval);
    connect(m_timer, &QTimer::timeout, this, &AppModel::tick);
    m_timer->start();
}

void AppModel::onShortcut(int id)
{
    switch (id) {
    case Hotkeys::recordId:
        toggleRecord();
        return;
    case Hotkeys::playId:
        playPause();
        return;
    default:
        stop(stoppedByUser);
        return;
    }
}

void AppModel::onEscape()
{
    // Not tested for busy here: stop does nothing when nothing runs.
    queueStop(stoppedByUser);
}

bool AppModel::handleLocalEscape()
{
    if (!busy()) {
        return false;
    }
    stop(stoppedByUser);
    return true;
}

void AppModel::onSessionEvent(SessionEvent event)
{
    const bool locked = event == SessionEvent::ScreenLocked || event == SessionEvent::ScreenSaverStarted;
    QPointer<AppModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, locked] {
            if (!self) {
                return;
            }
            self->setScheduleSessionReady(false);
            self->stop(locked ? screenLocked : desktopUnavailable);
        },
        Qt::QueuedConnection);
}

void AppModel::queueStop(std::string reason)
{
    QPointer<AppModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, reason = std::move(reason)] {
            if (self) {
                self->stop(reason);
            }
        },
        Qt::QueuedConnection);
}

void AppModel::tick()
{
    // A panel's nested event loop still fires timers; nothing periodic may run under it.
    if (m_modalDepth > 0 || m_inert) {
        return;
    }
    ++m_ticks;
    updateExclusions();
    if (m_recording) {
        drainRecording();
    }
    if (m_dirty) {
        const BootClock::time_point now = m_services.clock->uptime();
        if (!m_lastRecovery || now - *m_lastRecovery >= autosaveSpacing) {
            persistRecovery();
        }
    }
    if (m_ticks % 10 == 0) {
        ++m_permissionRevision;
        emit permissionRevisionChanged();
        checkSchedules();
    }
}

void AppModel::log(const std::string& text)
{
    const auto now = m_services.clock->now();
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // The default locale is the system's unless the application chose another.
    const QLocale locale;
    const std::int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    std::string localeName = locale.bcp47Name().toStdString();
    if (second != m_logSecond || localeName != m_logLocale) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
        m_logTime = locale.toString(local.time(), timeFormatWithSeconds(locale)).toStdString();
        m_logSecond = second;
        m_logLocale = std::move(localeName);
    }
    m_logs.push_back(m_logTime + "  " + text);
    if (m_logs.size() > maxLogLines) {
        m_logs.erase(m_logs.begin());
    }
    emit logsChanged();
}

void AppModel::fail(const std::exception& error)
{
    const std::string text = describe(error);
    setState("Needs attention");
    setStatus(text);
    setError(text);
    log(text);
}

void AppModel::fail(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        fail(failure);
    } catch (...) {
        fail(std::runtime_error("An unknown error occurred."));
    }
}

std::optional<std::size_t> AppModel::selectedIndex() const
{
    if (!m_selection) {
        return std::nullopt;
    }
    const std::vector<MacroStep>& steps = m_document->steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].id == *m_selection) {
            return i;
        }
    }
    return std::nullopt;
}

// --- Bindings ------------------------------------------------------------------------------------------------

void AppModel::setPage(WorkspacePage page)
{
    if (m_page != page) {
        m_page = page;
        emit pageChanged();
    }
}

void AppModel::setSelection(std::optional<Uuid> selection)
{
    if (m_selection != selection) {
        m_selection = selection;
        emit selectionChanged();
    }
}

void AppModel::setScheduleSessionReady(bool ready)
{
    if (m_scheduleSessionReady != ready) {
        m_scheduleSessionReady = ready;
        emit scheduleSessionReadyChanged();
    }
}

void AppModel::setShowOptions(bool show)
{
    if (m_showOptions != show) {
        m_showOptions = show;
        emit showOptionsChanged();
    }
}

void AppModel::setShowConversion(bool show)
{
    if (m_showConversion != show) {
        m_showConversion = show;
        emit showConversionChanged();
    }
}

void AppModel::setEditing(std::optional<MacroStep> step)
{
    m_editing = std::move(step);
    emit editingChanged();
}

void AppModel::clearError()
{
    setError(std::nullopt);
}

void AppModel::setSettings(AppSettings settings)
{
    m_settings = std::move(settings);
    emit settingsChanged();
}

void AppModel::beginModal()
{
    ++m_modalDepth;
}

void AppModel::endModal()
{
    if (m_modalDepth > 0) {
        --m_modalDepth;
    }
}

// --- Setters that emit ---------------------------------------------------------------------------------------

void AppModel::setStatus(std::string status)
{
    if (m_status != status) {
        m_status = std::move(status);
        emit statusChanged();
    }
}

void AppModel::setState(std::string state)
{
    if (m_state != state) {
        m_state = std::move(state);
        emit stateChanged();
    }
}

namespace {

template <typename Signal>
void flip(AppModel& model, bool& field, bool value, Signal signal)
{
    if (field == value) {
        return;
    }
    const bool wasBusy = model.busy();
    field = value;
    emit(model.*signal)();
    if (model.busy() != wasBusy) {
        emit model.busyChanged();
    }
}

} // namespace

void AppModel::setRecording(bool recording)
{
    flip(*this, m_recording, recording, &AppModel::recordingChanged);
}

void AppModel::setPlaying(bool playing)
{
    flip(*this, m_playing, playing, &AppModel::playingChanged);
}

void AppModel::setWorking(bool working)
{
    flip(*this, m_working, working, &AppModel::workingChanged);
}

void AppModel::setPaused(bool paused)
{
    if (m_paused != paused) {
        m_paused = paused;
        emit pausedChanged();
    }
}

void AppModel::setDirty(bool dirty)
{
    if (m_dirty != dirty) {
        m_dirty = dirty;
        emit dirtyChanged();
    }
}

void AppModel::setError(std::optional<std::string> error)
{
    if (m_error != error) {
        m_error = std::move(error);
        emit errorChanged();
    }
}

void AppModel::setPath(std::optional<std::filesystem::path> path)
{
    if (m_path != path) {
        m_path = std::move(path);
        emit pathChanged();
    }
}

void AppModel::setRecoveryAvailable(bool available)
{
    if (m_recoveryAvailable != available) {
        m_recoveryAvailable = available;
        emit recoveryAvailableChanged();
    }
}

void AppModel::historyWritten()
{
    emit historyChanged();
}

// --- The document --------------------------------------------------------------------------------------------

MacroDocument& AppModel::writable()
{
    // Another holder (a run, an autosave, an export) keeps reading the value it took; the model writes a copy.
    if (m_document.use_count() > 1) {
        m_document = std::make_shared<MacroDocument>(*m_document);
    }
    return *m_document;
}

void AppModel::applyWrite(const DocumentChange& change, bool markDirty)
{
    if (change.apply) {
        change.apply(writable());
    }
    ++m_editVersion;
    if (markDirty) {
        setDirty(true);
    }
    emitChange(change);
}

void AppModel::replaceDocument(MacroDocument document)
{
    m_document = std::make_shared<MacroDocument>(std::move(document));
    ++m_editVersion;
    emit documentReset();
}

void AppModel::emitChange(const DocumentChange& change)
{
    using Signal = DocumentChange::Signal;
    switch (change.signal) {
    case Signal::StepsInserted:
        emit stepsInserted(change.first, change.second);
        return;
    case Signal::StepsRemoved:
        emit stepsRemoved(change.first, change.second);
        return;
    case Signal::StepChanged:
        emit stepChanged(change.first);
        return;
    case Signal::StepsMoved:
        emit stepsMoved(change.first, change.second);
        return;
    case Signal::DocumentReset:
        emit documentReset();
        return;
    case Signal::DocumentMetaChanged:
        emit documentMetaChanged();
        return;
    }
}

} // namespace Keyloom
