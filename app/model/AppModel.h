#pragma once

// The one application object: the open macro, the settings, the undo history and every service, the state the
// views show, and nearly every user command.
//
// Lives on the Qt main thread and is used only there; other threads (the play thread, the recorder's capture
// and start threads, autosave and export workers) hand their results back through HandBack (ModelThreads.h),
// which drops a result that arrives after the model has gone. The views read the getters, follow the …Changed
// signals, bind through the setters and call the named operations; they never write a stored field, and the
// document changes and the ports stay private.
//
// The document is held as a shared pointer to a const value, so a run, an autosave and an export can hold it
// without a copy; every write goes through writable(), which clones only while the pointer is shared, and
// emits exactly one of the fine-grained document signals.
//
// User commands catch their failures once, at their own boundary, and report them through `fail`; nothing
// below opens a dialog or retries.
//
// The file that defines each group of operations is named beside it.

#include "app/model/AppSettings.h"
#include "app/model/ProgressMailbox.h"
#include "app/model/Services.h"
#include "app/model/WorkspacePage.h"
#include "core/History.h"
#include "core/Models.h"
#include "core/Playback.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace Keyloom {

class SessionLock;
class PlaybackEngine;

// One undoable document change for `commit`: what it does and the signal that tells the views about it.
struct DocumentChange
{
    enum class Signal {
        StepsInserted, // first, count
        StepsRemoved,  // first, count
        StepChanged,   // first
        StepsMoved,    // first (from), second (to)
        DocumentReset,
        DocumentMetaChanged,
    };

    std::function<void(MacroDocument&)> apply;
    Signal signal = Signal::DocumentReset;
    std::int64_t first = 0;
    std::int64_t second = 0;
};

// What the model is doing: at most one of recording, playing (paused or not) and working (the record task
// before capture runs, a portable export, an instance without the session lock) at a time.
enum class RunState { Idle, Working, Recording, Playing, Paused };

// The state line the views show: the run's phase while busy, how the last one ended while not.
enum class StateLine {
    Ready,
    Countdown,
    Recording,
    Playing,
    Paused,
    Breakpoint,
    Stopping,
    Stopped,
    Complete,
    NeedsAttention
};

// The desktop's capabilities and whether a password prompt or locker holds the keyboard, as read at one moment.
struct PermissionSnapshot
{
    bool inputMonitoring = false;
    bool accessibility = false;
    bool screenRecording = false;
    bool secureInput = false;
};

// How the model is built.
struct AppModelOptions
{
    // nullopt: $XDG_DATA_HOME/org.keyloom.Keyloom.
    std::optional<std::filesystem::path> dataDirectory;
    // False: no lock is taken and no shortcut, monitor, observer or timer starts.
    bool startServices = true;
};

// Where a run starts: at step `start`, and with `single` that step alone.
struct PlayRequest
{
    std::int64_t start = 0;
    bool single = false;
};

// `choose`: ask for a file even when the document has one (Save As).
struct SaveRequest
{
    bool choose = false;
};

class AppModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::string status READ status NOTIFY statusChanged)
    Q_PROPERTY(std::string state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(bool paused READ paused NOTIFY pausedChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool dirty READ dirty NOTIFY dirtyChanged)
    Q_PROPERTY(bool showOptions READ showOptions WRITE setShowOptions NOTIFY showOptionsChanged)
    Q_PROPERTY(bool showConversion READ showConversion WRITE setShowConversion NOTIFY showConversionChanged)
    Q_PROPERTY(bool recoveryAvailable READ recoveryAvailable NOTIFY recoveryAvailableChanged)
    Q_PROPERTY(bool scheduleSessionReady READ scheduleSessionReady WRITE setScheduleSessionReady NOTIFY
                   scheduleSessionReadyChanged)
    Q_PROPERTY(std::int64_t permissionRevision READ permissionRevision NOTIFY permissionRevisionChanged)

public:
    // The texts the model shows in more than one place.
    static constexpr const char* initialStatus = "Ready when you are.";
    static constexpr const char* stoppedByUser = "Stopped by user.";
    static constexpr const char* desktopUnavailable = "Stopped because the desktop became unavailable.";
    static constexpr const char* screenLocked = "Stopped because the screen was locked.";
    // The most lines `logs` keeps.
    static constexpr std::size_t maxLogLines = 100;
    // The data folder's name under $XDG_DATA_HOME.
    static constexpr const char* applicationId = "org.keyloom.Keyloom";

    // Builds the model (AppModel.cpp).
    AppModel(AppModelOptions options, Services services, QObject* parent = nullptr);
    ~AppModel() override;
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // The default data folder, from the environment.
    static std::filesystem::path defaultDataDirectory();
    // The text `fail` shows for an error: a MacroError's message, a system error's own text.
    static std::string describe(const std::exception& error);

    // --- Published state -------------------------------------------------------------------------------------

    const MacroDocument& document() const { return *m_document; }
    // For work off the main thread (play, autosave, export): the current value, never written through.
    std::shared_ptr<const MacroDocument> documentPointer() const { return m_document; }
    WorkspacePage page() const { return m_page; }
    const std::optional<Uuid>& selection() const { return m_selection; }
    const std::string& status() const { return m_status; }
    // The state line's words ("Ready", "Countdown" …, "Needs attention").
    const std::string& state() const;
    StateLine stateLine() const { return m_stateLine; }
    RunState runState() const { return m_run; }
    bool recording() const { return m_run == RunState::Recording; }
    bool playing() const { return m_run == RunState::Playing || m_run == RunState::Paused; }
    bool paused() const { return m_run == RunState::Paused; }
    bool working() const { return m_run == RunState::Working; }
    bool dirty() const { return m_dirty; }
    const AppSettings& settings() const { return m_settings; }
    const std::optional<std::string>& error() const { return m_error; }
    bool showOptions() const { return m_showOptions; }
    bool showConversion() const { return m_showConversion; }
    const std::optional<MacroStep>& editing() const { return m_editing; }
    const std::optional<std::filesystem::path>& path() const { return m_path; }
    const std::vector<std::string>& logs() const { return m_logs; }
    bool recoveryAvailable() const { return m_recoveryAvailable; }
    bool scheduleSessionReady() const { return m_scheduleSessionReady; }
    std::int64_t permissionRevision() const { return m_permissionRevision; }
    const History& history() const { return m_history; }

    // Derived.
    bool busy() const { return m_run != RunState::Idle; }
    // The commands' enable rules. Record stays available while recording: it then finishes the recording.
    bool canRecord() const { return !playing() && !working(); }
    bool canPlay() const { return !recording() && !working() && !m_document->steps.empty(); }
    bool canStop() const { return busy(); }
    bool canEdit() const { return !busy(); }
    bool canUndo() const { return !busy() && m_history.canUndo(); }
    bool canRedo() const { return !busy() && m_history.canRedo(); }
    std::optional<std::size_t> selectedIndex() const;
    // The preserved unsaved macros ("Recovered/*.klom"), sorted by file name (AppModelFiles.cpp).
    std::vector<std::filesystem::path> archives() const;

    // Stored fields the views and tests may read.
    std::int64_t editVersion() const { return m_editVersion; }
    bool ownsSession() const { return m_ownsSession; }
    const std::filesystem::path& directory() const { return m_directory; }
    std::int64_t ticks() const { return m_ticks; }
    // Above zero while a modal file panel runs its own event loop.
    int modalDepth() const { return m_modalDepth; }

    // --- Bindings of the views -------------------------------------------------------------------------------

    void setPage(WorkspacePage page);
    // `index`: where the caller found the step, if it knows; checked against the identifier before use.
    void setSelection(std::optional<Uuid> selection, std::optional<std::size_t> index = std::nullopt);
    void setScheduleSessionReady(bool ready);
    void setShowOptions(bool show);
    void setShowConversion(bool show);
    void setEditing(std::optional<MacroStep> step);
    void clearError();
    // Settings edits of the Settings, Library and Schedules pages; kept in memory until saveSettings.
    void setSettings(AppSettings settings);
    // A file panel raises the modal depth for as long as it runs.
    void beginModal();
    void endModal();

    // --- Named edits and reads of the views ------------------------------------------------------------------

    // The Settings page's switches, stepper and pickers: kept in memory and written when the page is left, or
    // about once a minute while it is shown (AppModelSettings.cpp).
    void setRecordKeyboard(bool on);
    void setRecordMoves(bool on);
    void setHideWhileRunning(bool on);
    // Steps the record countdown within Limits::minRecordCountdown … maxRecordCountdown.
    void stepCountdown(int delta);
    // Only the key of one of the three chosen shortcuts; its modifiers stay.
    void setShortcutKey(Shortcut AppSettings::*shortcut, std::uint32_t keyCode);
    // Registers the chosen shortcuts, then saves the settings whatever the registration did.
    void applyShortcuts();
    void setSettingsPageShown(bool shown);
    // Written at once: the recent list (AppModelSettings.cpp) and the schedules (AppModelSchedules.cpp).
    void removeRecent(const std::string& path);
    // Only the flag: the next run and the last result stay.
    void toggleSchedule(const Uuid& id);
    void removeSchedule(const Uuid& id);
    // One undoable change of the document's playback options (AppModelEditing.cpp).
    void setPlaybackOptions(const PlaybackOptions& options);
    // The clock the model runs on.
    std::chrono::system_clock::time_point now() const;
    // The desktop's capabilities and Secure Input, read now.
    PermissionSnapshot permissions() const;
    // The pointer's position in root pixels; nullopt when it cannot be read.
    std::optional<Point> pointer() const;
    // Reads the screen's pixels in a region (throws MacroError when they cannot be read). It holds the desktop
    // port itself, so it may run on another thread and outlive the model.
    std::function<PixelBuffer(Rect)> capturePort() const;
    // The step editor's file panels, with the modal depth raised around them (AppModelFiles.cpp). `folders`:
    // an empty answer falls back to choosing a folder.
    std::optional<std::filesystem::path> chooseItem(bool folders);
    std::optional<std::filesystem::path> choosePng(const std::string& title, const std::string& proposedName);

    // --- Start-up, tick, log, failures, system events (AppModel.cpp) -----------------------------------------

    // One pass of the periodic duties; only the 0.1 s timer (and tests) call it. The timer rests while nothing
    // is due (no recording, run, countdown, unsaved change, permission watcher or schedule within a second) and
    // wakes on the tick's own beat when something becomes due, its counters caught up as if it had run.
    void tick();
    // A view showing the permission states asks for their once-a-second refresh while it is shown.
    void watchPermissions(bool watching);
    void log(const std::string& text);
    void fail(const std::exception& error);
    // The same for an error carried over from another thread.
    void fail(std::exception_ptr error);
    // Escape in one of the program's own windows: stops and returns true (swallow it) only while busy.
    bool handleLocalEscape();

    // --- Settings, shortcuts, login (AppModelSettings.cpp) ---------------------------------------------------

    void saveSettings();
    void configureHotkeys();
    void toggleLogin(bool enabled);
    bool loginEnabled() const;

    // --- Recording (AppModelRecording.cpp) -------------------------------------------------------------------

    void toggleRecord();

    // --- Playback (AppModelPlayback.cpp) ---------------------------------------------------------------------

    void play(PlayRequest request);
    void playPause();
    void stop(const std::string& reason);

    // --- Editing and undo (AppModelEditing.cpp) --------------------------------------------------------------

    void saveEdit(const MacroStep& step);
    void add(StepKind kind);
    void editSelected();
    void move(int offset);
    void duplicate();
    void breakpoint();
    void deleteStep();
    void undo();
    void redo();
    void useCurrentDisplays();
    void convert();

    // --- Files, autosave, recovery (AppModelFiles.cpp) -------------------------------------------------------

    void newMacro();
    // The open panel starts in the folder of the macro last opened or saved.
    void openDialog();
    bool open(const std::filesystem::path& file);
    bool save(SaveRequest request);
    // Makes the data folder again when it is missing and opens it; the status says where it is when no program
    // can open a folder.
    void showDataFolder();
    void recover();
    void restoreArchived(const std::filesystem::path& file);
    void persistRecovery();
    // Called while quitting: waits for the autosave in flight, writes a changed document to Recovery.klom,
    // saves the settings and shuts the recorder down. Does nothing without the session lock.
    void flushForExit();

    // --- Schedules (AppModelSchedules.cpp) -------------------------------------------------------------------

    void addSchedule(const std::string& name, std::chrono::system_clock::time_point when, bool daily);

    // --- Portable export (AppModelExport.cpp) ----------------------------------------------------------------

    void exportPortable();

signals:
    void pageChanged();
    void selectionChanged();
    void statusChanged();
    void stateChanged();
    void recordingChanged();
    void playingChanged();
    void pausedChanged();
    void workingChanged();
    // Whenever busy flips, once the run state holds its new value.
    void busyChanged();
    void dirtyChanged();
    void settingsChanged();
    void errorChanged();
    void showOptionsChanged();
    void showConversionChanged();
    void editingChanged();
    void pathChanged();
    void logsChanged();
    void recoveryAvailableChanged();
    void scheduleSessionReadyChanged();
    void permissionRevisionChanged();
    void historyChanged();

    // The document: exactly one per write.
    void stepsInserted(std::int64_t first, std::int64_t count);
    void stepsRemoved(std::int64_t first, std::int64_t count);
    void stepChanged(std::int64_t index);
    void stepsMoved(std::int64_t from, std::int64_t to);
    // Replaced: new, open, recover, restore, undo, redo, convert.
    void documentReset();
    // Name, options, displays or layout.
    void documentMetaChanged();

private:
    friend struct AppModelTestAccess;

    // Raises the modal depth for the life of a panel call.
    class ModalScope
    {
    public:
        explicit ModalScope(AppModel& model) : m_model(model) { m_model.beginModal(); }
        ~ModalScope() { m_model.endModal(); }
        ModalScope(const ModalScope&) = delete;
        ModalScope& operator=(const ModalScope&) = delete;

    private:
        AppModel& m_model;
    };

    // Runs a user command, reporting what it throws through `fail`. Returns false when it threw.
    template <typename F>
    bool guarded(F&& command)
    {
        try {
            command();
            return true;
        } catch (const std::exception& error) {
            fail(error);
            return false;
        }
    }

    // One undoable document change (AppModelEditing.cpp). Refused (false) while busy or when the snapshot cannot
    // be encoded (reported through `fail`).
    bool commit(const DocumentChange& change);

    // --- Setters that emit (AppModel.cpp) --------------------------------------------------------------------
    void setStatus(std::string status);
    void setState(StateLine state);
    // The one way the run state changes: emits the flags' signals that changed, then busyChanged if busy did.
    void setRunState(RunState state);
    void setDirty(bool dirty);
    void setError(std::optional<std::string> error);
    void setPath(std::optional<std::filesystem::path> path);
    void setRecoveryAvailable(bool available);
    void historyWritten();

    // --- The document (AppModel.cpp) -------------------------------------------------------------------------
    // The document to write into, cloned first when a run, an autosave or an export still holds it.
    MacroDocument& writable();
    // writable(), the change, editVersion + 1, dirty (unless told not to), and the change's one signal.
    void applyWrite(const DocumentChange& change, bool markDirty = true);
    // Replaces the document whole (documentReset); editVersion + 1. Flags are the caller's.
    void replaceDocument(MacroDocument document);
    void emitChange(const DocumentChange& change);
    // Keeps the selection's index on its step across an insert, a removal or a move.
    void followSelection(const DocumentChange& change);
    // Writes the desktop's displays and keyboard layout now into `document` (empty without a desktop).
    void stampDesktop(MacroDocument& document) const;

    // --- Start-up and system events (AppModel.cpp) -----------------------------------------------------------
    void startServices();
    void onShortcut(int id);
    void onEscape();
    void onSessionEvent(SessionEvent event);
    // Hands `stop(reason)` to the main thread as a new event-loop task.
    void queueStop(std::string reason);
    // The resting tick: whether anything is due, how long until something will be (nullopt: only an event can
    // make it so), stopping the timer and starting it again.
    bool tickDue() const;
    std::optional<std::chrono::milliseconds> untilDue() const;
    void restTick();
    void wakeTick();

    // --- Recording (AppModelRecording.cpp) -------------------------------------------------------------------
    // The tick's part while recording: drain, then the step limit.
    void drainRecording();
    // The record task: countdown, the hop to a later event-loop turn, the recorder start off the main thread,
    // and its one ending (success, cancelled or failed).
    void countdownTick();
    void queueRecorderStart();
    void startRecorder();
    void endRecordTask(std::exception_ptr error);
    // `stop`'s part: cancels the record task in whatever phase it is.
    void cancelRecordTask();

    // --- Schedules (AppModelSchedules.cpp) -------------------------------------------------------------------
    void checkSchedules();

    // --- Editing (AppModelEditing.cpp) -----------------------------------------------------------------------
    // undo (back) and redo share one procedure.
    void historyStep(bool back);

    // --- Settings (AppModelSettings.cpp) ----------------------------------------------------------------------
    // Start-up's strict reading; an unreadable file is reported and marked to be kept before the first save.
    void readSettings();
    // Moves the unreadable Settings.json aside to Settings.json.unreadable-<time> (never over an earlier one).
    // False when that failed (reported through `fail`): the file must then not be written over.
    bool setAsideUnreadableSettings();

    // --- Files (AppModelFiles.cpp) ---------------------------------------------------------------------------
    bool preserveCurrent();
    // New, open, recover and restore replace the document here: the sheets close, the history starts afresh,
    // nothing is selected and the Recorder page shows. `changed`: the replacement counts as unsaved work.
    void replaceWith(MacroDocument document, std::optional<std::filesystem::path> path, bool changed);
    void clearRecovery();
    void remember(const std::filesystem::path& file);
    // The folder of the macro last opened or saved, while it exists; empty otherwise.
    std::filesystem::path lastFolder() const;
    // Replacing the document closes the step editor and both sheets without committing them.
    void closeSheets();
    // Moves the previous session's Recovery.klom, while still unrecovered, to Recovered/ before anything
    // overwrites or removes it. False when it is still there (the move failed): it must then stay untouched.
    bool setAsidePendingRecovery();
    // The end of the autosave numbered `generation`, on the main thread.
    void recoveryWritten(std::uint64_t generation);

    // --- Playback (AppModelPlayback.cpp) ---------------------------------------------------------------------
    PlaybackEngine& engine();
    // The main thread's side of the progress mailbox: takes the pending reports and applies each.
    void deliverProgress();
    // The monotonic clock the deliveries are spaced on; a test may replace it (m_progressClock).
    std::chrono::milliseconds progressClock() const;
    void applyProgress(const PlaybackProgress& progress);
    // The play task's ending, on the main thread: joins the play thread and reports how the run ended.
    void finishPlay(std::exception_ptr error);

    // --- Export (AppModelExport.cpp) -------------------------------------------------------------------------

    // Each concern adds its own private helpers to its section above; state goes in its block below.

    // --- State -----------------------------------------------------------------------------------------------
    Services m_services;

    // Written only through writable(); handed out as a pointer to const.
    std::shared_ptr<MacroDocument> m_document;
    WorkspacePage m_page = WorkspacePage::Recorder;
    std::optional<Uuid> m_selection;
    // Where the selected step was last found, kept in place by the fine-grained writes; trusted only while the
    // step there has the selected identifier. m_selectionMissing: no step had it at that editVersion.
    mutable std::size_t m_selectionIndex = 0;
    mutable std::optional<std::int64_t> m_selectionMissing;
    std::string m_status = initialStatus;
    StateLine m_stateLine = StateLine::Ready;
    RunState m_run = RunState::Idle;
    bool m_dirty = false;
    AppSettings m_settings;
    // The Settings.json that start-up could not read, until it has been moved aside.
    std::optional<std::filesystem::path> m_unreadableSettings;
    std::optional<std::string> m_error;
    bool m_showOptions = false;
    bool m_showConversion = false;
    std::optional<MacroStep> m_editing;
    std::optional<std::filesystem::path> m_path;
    std::vector<std::string> m_logs;
    // The time text of the last log line and the second and locale it was made for: a schedule pass may log
    // thousands of lines within one second.
    std::int64_t m_logSecond = -1;
    std::string m_logLocale;
    std::string m_logTime;
    bool m_recoveryAvailable = false;
    bool m_scheduleSessionReady = false;
    std::int64_t m_permissionRevision = 0;
    History m_history;

    std::filesystem::path m_directory;
    std::unique_ptr<SessionLock> m_instanceLock;
    bool m_ownsSession = false;
    // The lock failed: busy for good, no tick work, nothing written.
    bool m_inert = false;
    std::int64_t m_editVersion = 0;
    std::int64_t m_ticks = 0;
    int m_modalDepth = 0;
    QTimer* m_timer = nullptr;
    // While the Settings page shows, the minute (permission revision / 60) of its last save.
    std::optional<std::int64_t> m_settingsPageMinute;
    // While the tick rests (m_timer stopped): the one-shot timer for the next thing due, and when the rest began.
    QTimer* m_wakeTimer = nullptr;
    BootClock::time_point m_restedAt{};
    int m_permissionWatchers = 0;

    // Recording: the record task's countdown and the recorder start off the main thread.
    QTimer* m_countdownTimer = nullptr;
    std::int64_t m_countdownRemaining = 0;
    std::stop_source m_recordStop;
    std::jthread m_recordStartThread;
    // Where the record task is; Idle once it has ended (also after a successful start).
    enum class RecordPhase { Idle, Countdown, Waiting, Starting };
    RecordPhase m_recordPhase = RecordPhase::Idle;
    // When the countdown shows its next line (on the injected clock's uptime).
    BootClock::time_point m_countdownDeadline{};
    // Counts recordings, so a late stop callback of an earlier one is ignored.
    std::uint64_t m_recordGeneration = 0;

    // Playback: the run's thread holds the document pointer; stop is request_stop().
    std::unique_ptr<PlaybackEngine> m_engine;
    std::jthread m_playThread;
    std::shared_ptr<const MacroDocument> m_runDocument;
    std::unique_ptr<ProgressMailbox> m_progress;
    // When progress was last applied, and whether a delivery waits for the next interval.
    std::optional<std::chrono::milliseconds> m_progressShown;
    bool m_progressDeferred = false;
    std::function<std::chrono::milliseconds()> m_progressClock;
    std::optional<Uuid> m_activeScheduleID;

    // Autosave: at most one write in flight.
    // When the latest autosave began, on the clock's uptime (wall-clock changes do not move it); nullopt is the
    // distant past.
    std::optional<BootClock::time_point> m_lastRecovery;
    bool m_recoveryWriting = false;
    QFuture<void> m_recoveryWrite;
    // The autosave in flight: its number, the edit counter it captured and what its write threw.
    std::uint64_t m_recoveryGeneration = 0;
    std::int64_t m_recoveryVersion = 0;
    std::shared_ptr<std::exception_ptr> m_recoveryFailure;
    // Writes one autosave off the main thread; empty: MacroStorage::save with the recovery flag. Tests gate it.
    std::function<void(const MacroDocument&, const std::filesystem::path&)> m_recoveryWriter;

    // Portable export.
    QFuture<void> m_exportRun;
};

} // namespace Keyloom
