#include "app/model/AppModel.h"
#include "app/model/ModelThreads.h"

#include "core/Playback.h"
#include "core/Schedules.h"
#include "core/Storage.h"
#include "desktop/Permissions.h"
#include "desktop/Session.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace Keyloom {

namespace {

constexpr auto tickInterval = std::chrono::milliseconds(100);
constexpr auto autosaveSpacing = std::chrono::milliseconds(3000);
// A resting tick looks again at least this often, so that a wall clock set forward past a schedule's time is
// noticed well within the minute after which the schedule would count as missed.
constexpr auto longestRest = std::chrono::seconds(10);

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

PixelBuffer DesktopInfo::capture(Rect)
{
    throw MacroError(Permissions::screenMessage);
}

AppModel::AppModel(AppModelOptions options, Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_document(std::make_shared<MacroDocument>())
{
    if (!m_services.clock) {
        m_services.clock = std::make_shared<SystemClock>();
    }
    m_directory = options.dataDirectory ? *options.dataDirectory : defaultDataDirectory();

    readSettings();

    std::error_code ignored;
    m_recoveryAvailable = std::filesystem::exists(m_directory / "Recovery.klom", ignored);

    if (options.startServices) {
        startServices();
    }
}

AppModel::~AppModel()
{
    // A run or a recorder start still going must not call back into a model that is gone: their hand-backs
    // are dropped (ModelThreads.h), and the threads are joined here before the members they read disappear.
    m_recordStop.request_stop();
    if (m_playThread.joinable()) {
        m_playThread.request_stop();
        m_playThread.join();
    }
    if (m_recordStartThread.joinable()) {
        m_recordStartThread.join();
    }
    m_recoveryWrite.waitForFinished();
    m_exportRun.waitForFinished();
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
        setRunState(RunState::Working);
        setStatus(text);
        // Beside a running copy this one only stands aside; any other failure means the program cannot work
        // here at all, which "Ready" would hide.
        if (text != SessionLock::alreadyRunningMessage) {
            setState(StateLine::NeedsAttention);
        }
        return;
    }
    m_ownsSession = true;

    configureHotkeys();
    // The ports call on the main thread, and may outlive the model.
    const HandBack back(this);
    if (m_services.hotkeys) {
        m_services.hotkeys->setAction(back.guard([](AppModel& model, int id) { model.onShortcut(id); }));
    }
    if (m_services.escapeMonitor) {
        m_services.escapeMonitor->setHandler(back.guard([](AppModel& model) { model.onEscape(); }));
    }
    if (m_services.sessionEvents) {
        m_services.sessionEvents->setHandler(
            back.guard([](AppModel& model, SessionEvent event) { model.onSessionEvent(event); }));
    }

    m_timer = new QTimer(this);
    m_timer->setInterval(tickInterval);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // A wake starts the timer with the rest of the beat it came in; from then on it beats evenly.
        if (m_timer->interval() != tickInterval.count()) {
            m_timer->setInterval(tickInterval);
        }
        tick();
    });
    m_wakeTimer = new QTimer(this);
    m_wakeTimer->setSingleShot(true);
    // A coarse timer may fire 5 % late, which over a long rest would eat the schedule's last second.
    m_wakeTimer->setTimerType(Qt::PreciseTimer);
    connect(m_wakeTimer, &QTimer::timeout, this, &AppModel::wakeTick);
    // Whatever can make a duty due wakes the resting tick: a record or play task (busy), an unsaved change (the
    // autosave), a schedule added, edited or re-enabled (settings).
    for (auto signal : {&AppModel::busyChanged, &AppModel::dirtyChanged, &AppModel::settingsChanged}) {
        connect(this, signal, this, &AppModel::wakeTick);
    }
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
    HandBack(this)([locked](AppModel& model) {
        model.setScheduleSessionReady(false);
        model.stop(locked ? screenLocked : desktopUnavailable);
    });
}

void AppModel::queueStop(std::string reason)
{
    HandBack(this)([reason = std::move(reason)](AppModel& model) { model.stop(reason); });
}

void AppModel::tick()
{
    // A panel's nested event loop still fires timers; nothing periodic may run under it.
    if (m_modalDepth > 0 || m_inert) {
        return;
    }
    ++m_ticks;
    if (recording()) {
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
        // While the Settings page shows, its edits are also written about once a minute.
        if (m_settingsPageMinute && m_permissionRevision / 60 != *m_settingsPageMinute) {
            m_settingsPageMinute = m_permissionRevision / 60;
            saveSettings();
        }
        emit permissionRevisionChanged();
        checkSchedules();
    }
    if (m_timer && !tickDue()) {
        restTick();
    }
}

void AppModel::watchPermissions(bool watching)
{
    m_permissionWatchers = std::max(0, m_permissionWatchers + (watching ? 1 : -1));
    if (watching) {
        wakeTick();
    }
}

bool AppModel::tickDue() const
{
    // A record task in any of its phases (countdown, waiting, starting) is busy too.
    if (busy() || m_dirty || m_permissionWatchers > 0) {
        return true;
    }
    const double soon = referenceSeconds(m_services.clock->now()) + 1.0;
    return std::any_of(m_settings.schedules.begin(), m_settings.schedules.end(),
                       [soon](const MacroSchedule& schedule) { return schedule.due(soon); });
}

std::optional<std::chrono::milliseconds> AppModel::untilDue() const
{
    const double now = referenceSeconds(m_services.clock->now());
    std::optional<std::chrono::milliseconds> soonest;
    for (const MacroSchedule& schedule : m_settings.schedules) {
        if (!schedule.enabled) {
            continue;
        }
        // When the schedule enters its last second; at least one beat away, since the tick rests only then.
        const double seconds = std::max(schedule.nextRun - 1.0 - now, 0.0);
        const auto wait = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(seconds, 1.0e9) * 1000.0));
        if (!soonest || wait < *soonest) {
            soonest = wait;
        }
    }
    return soonest;
}

void AppModel::restTick()
{
    m_timer->stop();
    // The rest begins on a beat: the catch-up counts the beats after it.
    m_restedAt = m_services.clock->uptime();
    std::chrono::milliseconds wait = longestRest;
    if (const std::optional<std::chrono::milliseconds> due = untilDue()) {
        // Rounded up to whole beats: the tick wakes on a beat it would have had anyway.
        const auto beats = (due->count() + tickInterval.count() - 1) / tickInterval.count();
        wait = std::min(wait, std::chrono::milliseconds(std::max<std::int64_t>(beats, 1) * tickInterval.count()));
    }
    m_wakeTimer->start(wait);
}

void AppModel::wakeTick()
{
    // Resting is the beat timer stopped: only restTick stops it.
    if (!m_timer || m_timer->isActive()) {
        return;
    }
    m_wakeTimer->stop();
    // The beats that passed while resting count as ticks, and the permission revision rises for every tenth, so
    // both read as with a running timer. Nothing else was due during them. Which beats: those strictly before
    // now; the next one comes at its moment on the same grid.
    const auto elapsed = std::max(m_services.clock->uptime() - m_restedAt, BootClock::duration::zero());
    const std::int64_t beats =
        elapsed > BootClock::duration::zero()
            ? (elapsed - BootClock::duration(1)) / std::chrono::duration_cast<BootClock::duration>(tickInterval)
            : 0;
    const std::int64_t secondsBefore = m_ticks / 10;
    m_ticks += beats;
    const std::int64_t rises = m_ticks / 10 - secondsBefore;
    const auto next = std::chrono::duration_cast<BootClock::duration>(tickInterval) * (beats + 1) - elapsed;
    m_timer->start(std::chrono::ceil<std::chrono::milliseconds>(next));
    if (rises > 0) {
        m_permissionRevision += rises;
        // Emitted on a later turn: the wake comes from inside whatever operation made something due.
        HandBack(this)([](AppModel& model) { emit model.permissionRevisionChanged(); });
    }
}

std::chrono::system_clock::time_point AppModel::now() const
{
    return m_services.clock->now();
}

PermissionSnapshot AppModel::permissions() const
{
    DesktopInfo* desktop = m_services.desktop.get();
    if (!desktop) {
        return {};
    }
    return {.inputMonitoring = desktop->inputMonitoring(),
            .accessibility = desktop->accessibility(),
            .screenRecording = desktop->screenRecording(),
            .secureInput = desktop->secureInput()};
}

std::optional<Point> AppModel::pointer() const
{
    return m_services.desktop ? m_services.desktop->pointer() : std::nullopt;
}

std::function<PixelBuffer(Rect)> AppModel::capturePort() const
{
    return [desktop = m_services.desktop](Rect region) {
        if (!desktop) {
            throw MacroError(Permissions::screenMessage);
        }
        return desktop->capture(region);
    };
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
    setState(StateLine::NeedsAttention);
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
    const StepList& steps = m_document->steps;
    if (m_selectionIndex < steps.size() && steps[m_selectionIndex].id == *m_selection) {
        return m_selectionIndex;
    }
    if (m_selectionMissing == m_editVersion) {
        return std::nullopt;
    }
    // The writes keep the index in place, so this walk runs once after a selection by identifier alone or a
    // replaced document, not per call.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].id == *m_selection) {
            m_selectionIndex = i;
            m_selectionMissing.reset();
            return i;
        }
    }
    m_selectionMissing = m_editVersion;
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

void AppModel::setSelection(std::optional<Uuid> selection, std::optional<std::size_t> index)
{
    if (index) {
        m_selectionIndex = *index;
    }
    if (m_selection != selection) {
        m_selectionMissing.reset();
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

const std::string& AppModel::state() const
{
    static const std::string words[] = {"Ready",      "Countdown", "Recording", "Playing",  "Paused",
                                        "Breakpoint", "Stopping",  "Stopped",   "Complete", "Needs attention"};
    return words[static_cast<int>(m_stateLine)];
}

void AppModel::setState(StateLine state)
{
    if (m_stateLine != state) {
        m_stateLine = state;
        emit stateChanged();
    }
}

void AppModel::setRunState(RunState state)
{
    if (m_run == state) {
        return;
    }
    const bool wasRecording = recording();
    const bool wasPlaying = playing();
    const bool wasPaused = paused();
    const bool wasWorking = working();
    const bool wasBusy = busy();
    m_run = state;
    // Every flag holds its new value before the first signal, so no view sees a state in between.
    if (recording() != wasRecording) {
        emit recordingChanged();
    }
    if (playing() != wasPlaying) {
        emit playingChanged();
    }
    if (paused() != wasPaused) {
        emit pausedChanged();
    }
    if (working() != wasWorking) {
        emit workingChanged();
    }
    if (busy() != wasBusy) {
        emit busyChanged();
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
    // The copy shares the steps themselves (StepList): it costs one pointer per step, not the steps.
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
    followSelection(change);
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

void AppModel::followSelection(const DocumentChange& change)
{
    using Signal = DocumentChange::Signal;
    const auto first = static_cast<std::size_t>(change.first);
    const auto second = static_cast<std::size_t>(change.second);
    std::size_t& at = m_selectionIndex;
    switch (change.signal) {
    case Signal::StepsInserted:
        at += at >= first ? second : 0;
        return;
    case Signal::StepsRemoved:
        at -= at >= first + second ? second : 0;
        return;
    case Signal::StepsMoved:
        at = at == first ? second : at == second ? first : at;
        return;
    case Signal::StepChanged:
    case Signal::DocumentReset:
    case Signal::DocumentMetaChanged:
        return;
    }
}

void AppModel::stampDesktop(MacroDocument& document) const
{
    DesktopInfo* desktop = m_services.desktop.get();
    document.displays = desktop ? desktop->displays() : std::vector<DisplaySnapshot>{};
    document.keyboardLayout = desktop ? desktop->keyboardLayout() : std::string();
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
