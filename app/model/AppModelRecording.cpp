#include "app/model/AppModel.h"
#include "app/model/ModelThreads.h"

#include "core/Limits.h"
#include "core/Storage.h"
#include "desktop/Hotkeys.h"
#include "desktop/Permissions.h"

namespace Keyloom {

namespace {

// The countdown polls the injected clock rather than sleeping a second, so tests can move time by hand.
constexpr auto countdownPoll = std::chrono::milliseconds(20);
constexpr auto countdownStep = std::chrono::seconds(1);
// The tick ends a recording here, leaving room below the document limit for the releases `stop` appends.
constexpr std::int64_t recordingStepLimit = Limits::maxActions - Limits::recordingCleanupActions;

std::string countdownLine(std::int64_t seconds)
{
    return "Recording starts in " + std::to_string(seconds) + "…";
}

} // namespace

void AppModel::toggleRecord()
{
    if (recording()) {
        stop(stoppedByUser);
        return;
    }
    if (busy()) {
        return;
    }
    const bool ready = guarded([&] {
        const MacroDocument& document = *m_document;
        if (document.needsConversion()) {
            throw MacroError("Convert the imported macro or create a new macro before recording.");
        }
        if (!m_services.desktop || !m_services.desktop->inputMonitoring()) {
            throw MacroError(Permissions::inputMessage);
        }
        // The snapshot holds the displays and layout from before the recording, so undo restores them too.
        m_history.pushEncoded(MacroStorage::encode(document));
    });
    if (!ready) {
        return;
    }
    historyWritten();

    setRunState(RunState::Working);
    setState(StateLine::Countdown);
    setPage(WorkspacePage::Recorder);

    m_recordStop = std::stop_source();
    ++m_recordGeneration;
    m_countdownRemaining = std::max<std::int64_t>(m_settings.recordCountdown, 0);
    if (m_countdownRemaining == 0) {
        queueRecorderStart();
        return;
    }
    if (!m_countdownTimer) {
        m_countdownTimer = new QTimer(this);
        m_countdownTimer->setInterval(countdownPoll);
        connect(m_countdownTimer, &QTimer::timeout, this, &AppModel::countdownTick);
    }
    m_recordPhase = RecordPhase::Countdown;
    setStatus(countdownLine(m_countdownRemaining));
    m_countdownDeadline = m_services.clock->uptime() + countdownStep;
    m_countdownTimer->start();
}

void AppModel::countdownTick()
{
    if (m_recordPhase != RecordPhase::Countdown || m_services.clock->uptime() < m_countdownDeadline) {
        return;
    }
    --m_countdownRemaining;
    if (m_countdownRemaining > 0) {
        setStatus(countdownLine(m_countdownRemaining));
        // From the previous deadline, not from now: a late poll does not stretch the countdown.
        m_countdownDeadline += countdownStep;
        return;
    }
    m_countdownTimer->stop();
    queueRecorderStart();
}

void AppModel::queueRecorderStart()
{
    // A later turn of the event loop: a menu of ours that started the recording has closed and let go of its
    // keyboard grab by then, so the recorder's Secure Input probe does not see it.
    m_recordPhase = RecordPhase::Waiting;
    HandBack(this)([](AppModel& model) { model.startRecorder(); });
}

void AppModel::startRecorder()
{
    if (m_recordPhase != RecordPhase::Waiting) {
        return;
    }
    if (m_recordStop.stop_requested()) {
        endRecordTask(nullptr);
        return;
    }
    const RecorderOptions options{m_settings.keyboard, m_settings.moves};
    std::shared_ptr<const MacroDocument> document = m_document;
    std::shared_ptr<RecorderPort> recorder = m_services.recorder;

    // The recorder calls this on its capture thread, perhaps after the model has gone: it only hands the stop
    // back. The generation keeps a late stop of an earlier recording from ending a newer one.
    const HandBack back(this);
    const std::uint64_t generation = m_recordGeneration;
    auto onStop = [back, generation](const std::string& reason) {
        back([generation, reason](AppModel& model) {
            if (model.m_recordGeneration == generation) {
                model.stop(reason);
            }
        });
    };

    m_recordPhase = RecordPhase::Starting;
    m_recordStartThread = std::jthread([back, recorder, options, document, onStop = std::move(onStop)] {
        back.runThenFinish(
            [&] {
                if (!recorder) {
                    throw MacroError(Permissions::inputMessage);
                }
                recorder->start(options, *document, onStop);
            },
            [](AppModel& model, std::exception_ptr error) { model.endRecordTask(error); });
    });
}

void AppModel::cancelRecordTask()
{
    if (m_recordPhase == RecordPhase::Idle) {
        return;
    }
    m_recordStop.request_stop();
    // The countdown's sleep ends at once; a queued or running start ends through endRecordTask.
    if (m_recordPhase == RecordPhase::Countdown) {
        m_countdownTimer->stop();
        endRecordTask(nullptr);
    }
}

void AppModel::endRecordTask(std::exception_ptr error)
{
    if (m_recordStartThread.joinable()) {
        m_recordStartThread.join();
    }
    m_recordPhase = RecordPhase::Idle;
    const bool cancelled = m_recordStop.stop_requested();
    if (cancelled || error) {
        // Whatever the recorder had started ends here; its steps are not wanted.
        setRunState(RunState::Idle);
        if (m_services.recorder) {
            m_services.recorder->stop();
        }
        if (cancelled) {
            // The status keeps its last countdown line; the stop reason is not shown.
            setState(StateLine::Stopped);
        } else {
            fail(error);
        }
        return;
    }

    // Straight from working to recording: busy holds throughout.
    setRunState(RunState::Recording);
    setState(StateLine::Recording);
    std::string status = "Recording · use Stop or ";
    setStatus(status.append(Hotkeys::emergencyStopText()).append(" to finish."));
    // Displays and layout are stamped only now that capture runs: a cancelled or failed start leaves the
    // document as it was. The stamp is the write that marks the document changed.
    applyWrite(
        {[this](MacroDocument& document) { stampDesktop(document); }, DocumentChange::Signal::DocumentMetaChanged});
    log("Recording started.");
    if (m_settings.hideWhileRunning && m_services.shell) {
        m_services.shell->hide();
    }
}

void AppModel::drainRecording()
{
    // Also while an autosave or an export still reads the document: writing then copies the step list's pointers
    // (StepList shares the steps themselves), so the captured steps never wait in the recorder, and the limit
    // below counts every step captured so far.
    if (m_services.recorder) {
        std::vector<MacroStep> steps = m_services.recorder->drain();
        if (!steps.empty()) {
            const auto first = static_cast<std::int64_t>(m_document->steps.size());
            const auto count = static_cast<std::int64_t>(steps.size());
            applyWrite({[&](MacroDocument& document) {
                            document.steps.insert(document.steps.end(), std::make_move_iterator(steps.begin()),
                                                  std::make_move_iterator(steps.end()));
                        },
                        DocumentChange::Signal::StepsInserted, first, count});
        }
    }
    if (static_cast<std::int64_t>(m_document->steps.size()) >= recordingStepLimit) {
        stop("Recording reached the action resource limit.");
    }
}

} // namespace Keyloom
