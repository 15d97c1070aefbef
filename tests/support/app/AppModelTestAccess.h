#pragma once

// Reaches the model's private state for tests: puts a model into a state that the operations under test
// start from (recording, playing, working, changed) without running the operations that normally get there.

#include "app/model/AppModel.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace Keyloom {

struct AppModelTestAccess
{
    static void setRunState(AppModel& model, RunState state) { model.setRunState(state); }
    // One undoable change, as an edit of the person's would make it.
    static bool commit(AppModel& model, const DocumentChange& change) { return model.commit(change); }
    // One flag at a time, as the tables of flags read: setting one enters its run state, clearing it returns
    // to idle (or, for paused, to playing); clearing a flag that is not set changes nothing.
    static void setRecording(AppModel& model, bool value)
    {
        flag(model, value, model.recording(), RunState::Recording);
    }
    static void setPlaying(AppModel& model, bool value) { flag(model, value, model.playing(), RunState::Playing); }
    static void setWorking(AppModel& model, bool value) { flag(model, value, model.working(), RunState::Working); }
    static void setPaused(AppModel& model, bool value)
    {
        if (value != model.paused() && model.playing()) {
            model.setRunState(value ? RunState::Paused : RunState::Playing);
        }
    }
    static void setDirty(AppModel& model, bool value) { model.setDirty(value); }
    static void setState(AppModel& model, StateLine state) { model.setState(state); }
    // One undo snapshot, as an edit would leave it.
    static void pushUndo(AppModel& model)
    {
        model.m_history.push(model.document());
        model.historyWritten();
    }
    static void setPath(AppModel& model, std::optional<std::filesystem::path> path) { model.setPath(std::move(path)); }
    static void setRecoveryAvailable(AppModel& model, bool value) { model.setRecoveryAvailable(value); }
    static std::optional<BootClock::time_point> lastRecovery(const AppModel& model) { return model.m_lastRecovery; }
    static bool recoveryWriting(const AppModel& model) { return model.m_recoveryWriting; }
    // Replaces the autosave's background write (called off the main thread), so a test can hold it or fail it.
    static void setRecoveryWriter(AppModel& model,
                                  std::function<void(const MacroDocument&, const std::filesystem::path&)> writer)
    {
        model.m_recoveryWriter = std::move(writer);
    }
    // The undo history, writable: a test can plant a snapshot that no longer decodes.
    static History& history(AppModel& model) { return model.m_history; }
    // Replaces the monotonic clock that spaces the progress deliveries.
    static void setProgressClock(AppModel& model, std::function<std::chrono::milliseconds()> clock)
    {
        model.m_progressClock = std::move(clock);
    }
    static bool timerRunning(const AppModel& model) { return model.m_timer && model.m_timer->isActive(); }
    // How long the resting tick waits before it looks again; nullopt while it runs.
    static std::optional<std::chrono::milliseconds> restingFor(const AppModel& model)
    {
        if (!model.m_wakeTimer || !model.m_wakeTimer->isActive()) {
            return std::nullopt;
        }
        return std::chrono::milliseconds(model.m_wakeTimer->interval());
    }
    // The resting tick's own wake-up, as its timer would fire it.
    static void fireWake(AppModel& model)
    {
        model.m_wakeTimer->stop();
        model.wakeTick();
    }
    // Replaces the document as opening a file would, leaving the flags as they are.
    static void setDocument(AppModel& model, MacroDocument document) { model.replaceDocument(std::move(document)); }
    // The tick's drain while recording (with its step limit), without the rest of the tick.
    static void drainRecording(AppModel& model) { model.drainRecording(); }
    // The tick's once-a-second schedule pass, without the rest of the tick.
    static void checkSchedules(AppModel& model) { model.checkSchedules(); }
    static void flag(AppModel& model, bool value, bool set, RunState state)
    {
        if (value && !set) {
            model.setRunState(state);
        } else if (!value && set) {
            model.setRunState(RunState::Idle);
        }
    }
    static void append(AppModel& model, std::vector<MacroStep> steps)
    {
        const auto first = static_cast<std::int64_t>(model.document().steps.size());
        const auto count = static_cast<std::int64_t>(steps.size());
        model.applyWrite(
            {[&](MacroDocument& document) { document.steps.insert(document.steps.end(), steps.begin(), steps.end()); },
             DocumentChange::Signal::StepsInserted, first, count});
    }
};

} // namespace Keyloom
