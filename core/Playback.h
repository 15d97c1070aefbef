#pragma once

// The playback engine and the interface through which it acts on the desktop.

#include "core/Models.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace Keyloom {

using Variables = std::map<std::string, std::string, std::less<>>;

struct CheckResult
{
    bool matched = false;
    Variables values;
};

struct PlaybackProgress
{
    std::int64_t index = -1;
    std::int64_t iteration = 0;
    std::string message;
    bool paused = false;
};

// What the engine needs of the desktop. Steps arrive with ${name} already expanded in text, value and target,
// and with relative file targets resolved against the document's folder.
class AutomationPlatform
{
public:
    virtual ~AutomationPlatform() = default;
    virtual Variables execute(const MacroStep& step, std::stop_token stop) = 0; // may throw
    virtual CheckResult check(const MacroStep& step, std::stop_token stop) = 0; // may throw
    virtual void releaseInputs() noexcept = 0;                                  // works after a stop too
    virtual void setPaused(bool paused) { (void)paused; }                       // any thread
    // Waits until the actions executed so far have taken effect on the desktop. The engine calls it when a run
    // starts and before it waits (delays, the wait between passes, pauses), so that timing starts from their
    // effect; a platform whose `execute` waits for the effect itself needs nothing here.
    virtual void settle() noexcept {}
};

// Plays a document through one AutomationPlatform, one run at a time. `run` blocks the calling thread (the
// model's play thread) until the run ends; `setPaused`, `running` and `paused` may be called from any thread.
// Stopping is the stop token given to `run`: it surfaces as Cancelled once held input has been released. `run`
// throws MacroError for what it finds itself and passes the validator's, the readers' and the platform's errors
// through unchanged.
class PlaybackEngine
{
public:
    explicit PlaybackEngine(std::shared_ptr<AutomationPlatform> platform);
    ~PlaybackEngine();

    // Blocks the calling thread until the run ends; throws the first error, or Cancelled.
    void run(const MacroDocument& document, std::int64_t start, bool single,
             std::optional<std::filesystem::path> baseFolder,
             std::function<void(const PlaybackProgress&)> progress, std::stop_token stop);
    void setPaused(bool paused); // any thread; takes effect at the run's next pause check
    bool running() const;
    bool paused() const;

    static std::string expand(std::string_view text, const Variables& variables);
    static void variableName(std::string_view name);
    static bool compare(std::string_view left, std::string_view right, std::string_view comparison);

private:
    friend class PlaybackRun;

    std::shared_ptr<AutomationPlatform> m_platform;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_paused{false};
    // Guards writes of the two flags (written together) and wakes a run's sleeps when the pause flag changes.
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    // Holds one setPaused from its store to the platform's answer, so that a pause and a resume from two
    // threads reach the platform in the order they set the flag.
    std::mutex m_pauseOrder;
};

} // namespace Keyloom
