#include "tests/support/app/AppFakes.h"

#include <utility>

namespace Keyloom::Test {

void ScriptedRecorder::startSucceeds()
{
    std::lock_guard lock(m_mutex);
    m_mode = StartMode::Succeed;
    m_startError.reset();
}

void ScriptedRecorder::startThrows(MacroError error)
{
    std::lock_guard lock(m_mutex);
    if (m_mode != StartMode::Block) {
        m_mode = StartMode::Throw;
    }
    m_startError = std::move(error);
}

void ScriptedRecorder::startBlocks()
{
    std::lock_guard lock(m_mutex);
    m_mode = StartMode::Block;
    m_startReleased = false;
}

void ScriptedRecorder::releaseStart()
{
    {
        std::lock_guard lock(m_mutex);
        m_startReleased = true;
    }
    m_released.notify_all();
}

void ScriptedRecorder::queue(std::vector<MacroStep> steps)
{
    std::lock_guard lock(m_mutex);
    m_queued.insert(m_queued.end(), steps.begin(), steps.end());
}

void ScriptedRecorder::setReleases(std::vector<MacroStep> steps)
{
    std::lock_guard lock(m_mutex);
    m_releases = std::move(steps);
}

void ScriptedRecorder::stopFromCaptureThread(const std::string& reason)
{
    std::function<void(const std::string&)> onStop;
    {
        std::lock_guard lock(m_mutex);
        onStop = m_onStop;
        m_capturing = false;
    }
    std::thread capture([onStop, reason] {
        if (onStop) {
            onStop(reason);
        }
    });
    capture.join();
}

void ScriptedRecorder::start(RecorderOptions options, const MacroDocument&,
                             std::function<void(const std::string& reason)> onStop)
{
    std::unique_lock lock(m_mutex);
    ++m_starts;
    m_lastOptions = options;
    m_startThread = std::this_thread::get_id();
    if (m_mode == StartMode::Block) {
        m_released.wait(lock, [&] { return m_startReleased; });
    }
    if (m_startError) {
        throw *m_startError;
    }
    m_onStop = std::move(onStop);
    m_capturing = true;
}

std::vector<MacroStep> ScriptedRecorder::drain()
{
    std::lock_guard lock(m_mutex);
    ++m_drains;
    return std::exchange(m_queued, {});
}

std::vector<MacroStep> ScriptedRecorder::stop()
{
    std::lock_guard lock(m_mutex);
    ++m_stops;
    m_capturing = false;
    std::vector<MacroStep> rest = std::exchange(m_queued, {});
    rest.insert(rest.end(), m_releases.begin(), m_releases.end());
    m_releases.clear();
    return rest;
}

void ScriptedRecorder::shutdown()
{
    std::lock_guard lock(m_mutex);
    ++m_shutdowns;
    m_capturing = false;
}

void ScriptedRecorder::setControlKeys(const std::vector<Shortcut>& shortcuts)
{
    std::lock_guard lock(m_mutex);
    m_controlKeys = shortcuts;
}

#define KEYLOOM_LOCKED_GETTER(type, name, member)                                                                      \
    type ScriptedRecorder::name() const                                                                                \
    {                                                                                                                  \
        std::lock_guard lock(m_mutex);                                                                                 \
        return member;                                                                                                 \
    }
KEYLOOM_LOCKED_GETTER(int, starts, m_starts)
KEYLOOM_LOCKED_GETTER(int, stops, m_stops)
KEYLOOM_LOCKED_GETTER(int, drains, m_drains)
KEYLOOM_LOCKED_GETTER(int, shutdowns, m_shutdowns)
KEYLOOM_LOCKED_GETTER(bool, capturing, m_capturing)
KEYLOOM_LOCKED_GETTER(std::optional<RecorderOptions>, lastOptions, m_lastOptions)
KEYLOOM_LOCKED_GETTER(std::thread::id, startThread, m_startThread)
KEYLOOM_LOCKED_GETTER(std::vector<Shortcut>, controlKeys, m_controlKeys)
#undef KEYLOOM_LOCKED_GETTER

void FakeHotkeys::configure(Shortcut record, Shortcut play, Shortcut stop)
{
    calls.push_back({record, play, stop});
    if (m_failure) {
        throw *m_failure;
    }
}

void FakePanels::answer(Panel panel, std::optional<std::filesystem::path> choice)
{
    m_answers.emplace_back(panel, std::move(choice));
}

std::optional<std::filesystem::path> FakePanels::show(Panel panel, std::string proposedName,
                                                      std::filesystem::path folder)
{
    calls.push_back({panel, std::move(proposedName), std::move(folder)});
    if (whileOpen) {
        whileOpen();
    }
    for (auto it = m_answers.begin(); it != m_answers.end(); ++it) {
        if (it->first == panel) {
            std::optional<std::filesystem::path> choice = std::move(it->second);
            m_answers.erase(it);
            return choice;
        }
    }
    return std::nullopt;
}

} // namespace Keyloom::Test
