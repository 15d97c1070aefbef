#pragma once

// The state of one call of PlaybackEngine::run and the rules it applies. Private to the engine's sources:
// the interpreter (Playback.cpp), its waits (PlaybackWaits.cpp) and its variables (PlaybackVariables.cpp).
// A run lives on the thread that called run; only the engine's paused flag is shared with other threads.

#include "core/CSV.h"
#include "core/Decimal.h"
#include "core/Playback.h"
#include "core/Validation.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace Keyloom {

namespace PlaybackRules {

// expand() into a reused buffer; throws the unset-variable and size messages.
void expandInto(std::string& out, std::string_view text, const Variables& variables);
// The text itself when it holds no reference, else its expansion in `buffer`.
inline std::string_view expandView(std::string& buffer, std::string_view text, const Variables& variables)
{
    if (text.size() < 4 || text.find("${") == std::string_view::npos)
        return text;
    expandInto(buffer, text, variables);
    return buffer;
}
// The strict decimal reading; throws the number message.
Decimal number(std::string_view text);
// Throws "Variable values are limited to 32 MB." when a value is over the limit.
void checkSize(std::string_view value);

// Entries named "loop.index" or beginning "row." (case-sensitive).
Variables loopRowEntries(const Variables& variables);
void eraseLoopRowEntries(Variables& variables);
void eraseRowEntries(Variables& variables);

// "Starting in 2.0 seconds…"
std::string startMessage(std::int64_t startDelayMs);

} // namespace PlaybackRules

struct LoopFrame
{
    std::int64_t start = 0;
    std::int64_t count = 0;
    std::shared_ptr<const CsvTable> rows; // none for a counted Loop
    Variables savedRow;
    std::int64_t index = 0;
};

class PlaybackRun
{
public:
    PlaybackRun(PlaybackEngine& engine, const MacroDocument& document, std::int64_t start, bool single,
                const std::optional<std::filesystem::path>& baseFolder,
                const std::function<void(const PlaybackProgress&)>& progress, std::stop_token stop);

    // Everything after admission: validation, the start report and delay, the passes. Throws the first error;
    // the caller releases input and clears the flags either way.
    void play();

private:
    // Interpreter (Playback.cpp)
    void admit();
    void buildJumps();
    void startPass(std::int64_t iteration);
    void playPass();
    bool skipped(const MacroStep& step) const;
    void prepare(const MacroStep& step);
    MacroStep platformCopy(const MacroStep& step);
    std::int64_t carryOut(std::int64_t index, const MacroStep& step);
    std::int64_t jump(std::int64_t index) const;
    void report(std::int64_t index, std::string_view message, bool paused);

    // Loops and variables (PlaybackVariables.cpp)
    std::int64_t startLoop(std::int64_t index, std::int64_t count, std::shared_ptr<const CsvTable> rows);
    std::int64_t startCsvLoop(std::int64_t index);
    std::int64_t endLoop(std::int64_t index);
    void setRow(const LoopFrame& frame);
    void setVariable();
    void incrementVariable();
    bool ifVariable(const MacroStep& step);
    void merge(const Variables& values);

    // Waits, pause and breakpoints (PlaybackWaits.cpp)
    void checkStop() const;
    void pause();
    // Check for cancellation; while paused, wait; check for cancellation. Inline: it runs twice per visit.
    void holdPoint()
    {
        if (m_stop.stop_requested() || m_engine.m_paused.load(std::memory_order_acquire))
            holdPointSlowly();
    }
    void holdPointSlowly();
    void sleepFor(std::chrono::nanoseconds duration);
    void pausableWait(double ms);
    void breakpointStop(std::int64_t index);
    void waitStep(const MacroStep& copy);
    void clickFoundImage();

    PlaybackEngine& m_engine;
    AutomationPlatform& m_platform;
    const MacroDocument& m_document;
    const StepList& m_steps;
    const std::int64_t m_start;
    const bool m_single;
    const std::optional<std::filesystem::path>& m_baseFolder;
    const std::function<void(const PlaybackProgress&)>& m_progress;
    std::stop_token m_stop;

    MacroPlan m_plan;
    PlaybackOptions m_options;
    std::vector<std::int64_t> m_jumps; // where a false If, an Else, an empty loop or a Go to lands
    std::array<bool, stepKindCount> m_skipKind{};

    Variables m_variables;
    std::vector<LoopFrame> m_loopStack;
    std::int64_t m_actionCount = 0;
    std::int64_t m_iteration = 1;

    // The step being played after expansion: views of the step's own fields, or of the buffers (reused from step
    // to step) when a field held references or a relative target was resolved.
    std::string_view m_text;
    std::string_view m_value;
    std::string_view m_target;
    std::string m_textBuffer;
    std::string m_valueBuffer;
    std::string m_targetBuffer;
    std::string m_name;
    PlaybackProgress m_report;
};

} // namespace Keyloom
