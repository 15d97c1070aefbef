#include "app/model/AppModel.h"
#include "app/model/ModelThreads.h"

#include "core/Playback.h"
#include "core/Validation.h"
#include "desktop/Permissions.h"

#include <QTimer>

#include <algorithm>

namespace Keyloom {

namespace {

// The most often the main thread applies progress: faster than a display shows, slow enough that a Go to loop
// without delays costs the play thread little.
constexpr std::chrono::milliseconds progressInterval(10);

// Kinds outside the mouse and key kinds that still act on other windows or the keyboard.
bool needsAccessibility(const MacroStep& step)
{
    if (!step.enabled) {
        return false;
    }
    switch (step.kind) {
    case StepKind::TypeText:
    case StepKind::FocusWindow:
    case StepKind::WaitWindow:
    case StepKind::IfWindow:
        return true;
    default:
        break;
    }
    return isMouse(step.kind) || isKey(step.kind) || step.coordinates == CoordinateMode::Window;
}

// Disabled key steps count too: enabling one later must not play keys under another layout unnoticed.
bool hasKeySteps(const MacroDocument& document)
{
    return std::any_of(document.steps.begin(), document.steps.end(),
                       [](const MacroStep& step) { return isKey(step.kind); });
}

} // namespace

PlaybackEngine& AppModel::engine()
{
    if (!m_engine) {
        m_engine = std::make_unique<PlaybackEngine>(m_services.automation);
    }
    return *m_engine;
}

void AppModel::play(PlayRequest request)
{
    if (busy()) {
        return;
    }
    const bool admitted = guarded([&] {
        const MacroDocument& document = *m_document;
        MacroValidator::validate(document);
        MacroValidator::executable(document);
        DesktopInfo* desktop = m_services.desktop.get();
        if (std::any_of(document.steps.begin(), document.steps.end(), needsAccessibility) &&
            !(desktop && desktop->accessibility())) {
            throw MacroError(Permissions::playbackMessage);
        }
        if (!document.displays.empty() && (!desktop || document.displays != desktop->displays())) {
            throw MacroError(
                "Display layout changed. Review coordinates, then choose Use current displays in the timeline menu.");
        }
        if (!document.keyboardLayout.empty() && hasKeySteps(document) &&
            document.keyboardLayout != (desktop ? desktop->keyboardLayout() : std::string())) {
            throw MacroError("Keyboard layout changed. Review the keys, then choose Use current displays and keyboard "
                             "in the timeline menu.");
        }
    });
    if (!admitted) {
        return;
    }

    // The run plays the value admitted now; the model's later edits write a copy (writable()).
    m_runDocument = m_document;
    std::optional<std::filesystem::path> baseFolder;
    if (m_path) {
        baseFolder = m_path->parent_path();
    }

    setRunState(RunState::Playing);
    setState(StateLine::Countdown);
    setPage(WorkspacePage::Recorder);
    if (m_settings.hideWhileRunning && m_services.shell) {
        m_services.shell->hide();
    }

    const HandBack back(this);
    m_progress = std::make_unique<ProgressMailbox>([back] { back([](AppModel& model) { model.deliverProgress(); }); });
    ProgressMailbox* mailbox = m_progress.get();
    PlaybackEngine& player = engine();
    std::shared_ptr<const MacroDocument> document = m_runDocument;
    // The play thread is joined before the model goes (finishPlay, the destructor): the engine and the mailbox
    // outlive it.
    m_playThread = std::jthread([back, &player, mailbox, document, request, baseFolder](std::stop_token stop) {
        back.runThenFinish(
            [&] {
                // The engine reads the admitted value through the pointer this thread holds: no copy.
                player.run(
                    *document, request.start, request.single, baseFolder,
                    [mailbox](const PlaybackProgress& progress) { mailbox->post(progress); }, stop);
            },
            [](AppModel& model, std::exception_ptr error) { model.finishPlay(error); });
    });
}

void AppModel::deliverProgress()
{
    if (!m_progress) {
        return;
    }
    // One reading of the clock decides both whether to wait and for how long: read twice, the interval can
    // pass in between and leave a negative wait, which no timer takes.
    const std::chrono::milliseconds now = progressClock();
    // At most one delivery per interval: while this one waits, the mailbox stays woken, so the play thread
    // posts no further wake-ups (each costs it a queued event and a system call) and only replaces its report.
    if (m_progressShown && now - *m_progressShown < progressInterval) {
        if (!m_progressDeferred) {
            m_progressDeferred = true;
            // The timer belongs to the model: it goes with it.
            const auto wait = std::max(progressInterval - (now - *m_progressShown), std::chrono::milliseconds(0));
            QTimer::singleShot(wait, this, [this] {
                m_progressDeferred = false;
                deliverProgress();
            });
        }
        return;
    }
    m_progressShown = now;
    for (const PlaybackProgress& progress : m_progress->take()) {
        applyProgress(progress);
    }
}

std::chrono::milliseconds AppModel::progressClock() const
{
    if (m_progressClock) {
        return m_progressClock();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void AppModel::applyProgress(const PlaybackProgress& progress)
{
    if (!playing() || !m_runDocument) {
        return;
    }
    const StepList& steps = m_runDocument->steps;
    if (progress.index >= 0 && progress.index < static_cast<std::int64_t>(steps.size())) {
        const auto index = static_cast<std::size_t>(progress.index);
        setSelection(steps[index].id, index);
    }
    setStatus("Run " + std::to_string(progress.iteration) + " · " + progress.message);
    if (progress.index < 0) {
        setState(StateLine::Countdown);
        // The engine clears its pause flag when it admits the run; a pause the person gave before that would
        // be lost, so it is given again now that the run is admitted.
        if (paused()) {
            engine().setPaused(true);
        }
    } else if (progress.paused) {
        setState(StateLine::Breakpoint);
    } else {
        setState(paused() ? StateLine::Paused : StateLine::Playing);
    }
    if (progress.paused) {
        setRunState(RunState::Paused);
    }
}

void AppModel::finishPlay(std::exception_ptr error)
{
    if (m_playThread.joinable()) {
        m_playThread.join();
    }
    // Reports the run made before it ended are shown before its ending, even when their delivery still waits.
    if (m_progress) {
        for (const PlaybackProgress& progress : m_progress->take()) {
            applyProgress(progress);
        }
    }
    bool failed = false;
    bool stopped = false;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const Cancelled&) {
            stopped = true;
        } catch (...) {
            failed = true;
        }
    }
    if (failed) {
        fail(error);
    } else {
        setState(stopped ? StateLine::Stopped : StateLine::Complete);
        setStatus(stopped ? "Playback stopped. Held inputs released." : "Playback complete.");
        log(m_status);
    }
    setRunState(RunState::Idle);
    m_runDocument.reset();

    if (m_activeScheduleID) {
        const Uuid id = *m_activeScheduleID;
        m_activeScheduleID.reset();
        auto& schedules = m_settings.schedules;
        auto it = std::find_if(schedules.begin(), schedules.end(),
                               [&](const MacroSchedule& schedule) { return schedule.id == id; });
        if (it != schedules.end()) {
            it->lastResult = m_status;
            emit settingsChanged();
            saveSettings();
        }
    }
    if (m_services.shell) {
        m_services.shell->unhide();
    }
}

void AppModel::playPause()
{
    if (!playing()) {
        play({});
        return;
    }
    setRunState(paused() ? RunState::Playing : RunState::Paused);
    setState(paused() ? StateLine::Paused : StateLine::Playing);
    // The task reads the flag when it runs, so two quick toggles send the final value twice, never a stale one.
    HandBack(this)([](AppModel& model) { model.engine().setPaused(model.paused()); });
}

void AppModel::stop(const std::string& reason)
{
    if (!busy()) {
        return;
    }
    if (playing() && m_playThread.joinable()) {
        m_playThread.request_stop();
    }
    cancelRecordTask();
    if (recording()) {
        std::vector<MacroStep> rest = m_services.recorder ? m_services.recorder->stop() : std::vector<MacroStep>{};
        const auto first = static_cast<std::int64_t>(m_document->steps.size());
        const auto count = static_cast<std::int64_t>(rest.size());
        if (count > 0) {
            applyWrite({[&](MacroDocument& document) {
                            document.steps.insert(document.steps.end(), std::make_move_iterator(rest.begin()),
                                                  std::make_move_iterator(rest.end()));
                        },
                        DocumentChange::Signal::StepsInserted, first, count});
        } else {
            // Nothing to append: no write and so no signal (an empty insertion is no valid row range), but
            // the recording still counts as a change.
            ++m_editVersion;
            setDirty(true);
        }
        setRunState(RunState::Idle);
        setState(StateLine::Stopped);
        setStatus(reason);
        log("Recording finished with " + std::to_string(m_document->steps.size()) + " actions.");
        if (m_services.shell) {
            m_services.shell->unhide();
        }
        persistRecovery();
    }
    if (playing()) {
        setState(StateLine::Stopping);
        setStatus("Releasing held inputs…");
    }
}

} // namespace Keyloom
