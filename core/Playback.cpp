#include "core/Playback.h"

#include "core/Limits.h"
#include "core/PlaybackRun.h"
#include "core/Text.h"

#include <stdexcept>

namespace Keyloom {

namespace {

bool relativeTargetKind(StepKind kind)
{
    return kind == StepKind::CsvLoop || kind == StepKind::WaitImage || kind == StepKind::Screenshot ||
           kind == StepKind::IfFile || kind == StepKind::Launch;
}

bool relativeTarget(std::string_view target)
{
    return !target.empty() && target.front() != '/' && target.find("://") == std::string_view::npos;
}

} // namespace

PlaybackEngine::PlaybackEngine(std::shared_ptr<AutomationPlatform> platform) : m_platform(std::move(platform))
{
    if (!m_platform)
        throw std::invalid_argument("PlaybackEngine needs a platform.");
}

PlaybackEngine::~PlaybackEngine() = default;

void PlaybackEngine::run(const MacroDocument& document, std::int64_t start, bool single,
                         std::optional<std::filesystem::path> baseFolder,
                         std::function<void(const PlaybackProgress&)> progress, std::stop_token stop)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_running.load())
            throw MacroError("Playback is already running.");
        m_running.store(true);
        m_paused.store(false);
    }
    const auto finish = [this] {
        m_platform->releaseInputs();
        std::lock_guard lock(m_mutex);
        m_running.store(false);
        m_paused.store(false);
    };
    try {
        PlaybackRun(*this, document, start, single, baseFolder, progress, std::move(stop)).play();
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void PlaybackEngine::setPaused(bool paused)
{
    std::lock_guard order(m_pauseOrder);
    {
        std::lock_guard lock(m_mutex);
        m_paused.store(paused);
    }
    m_wake.notify_all();
    m_platform->setPaused(paused);
}

bool PlaybackEngine::running() const
{
    return m_running.load();
}

bool PlaybackEngine::paused() const
{
    return m_paused.load();
}

PlaybackRun::PlaybackRun(PlaybackEngine& engine, const MacroDocument& document, std::int64_t start, bool single,
                         const std::optional<std::filesystem::path>& baseFolder,
                         const std::function<void(const PlaybackProgress&)>& progress, std::stop_token stop)
    : m_engine(engine), m_platform(*engine.m_platform), m_document(document), m_steps(document.steps), m_start(start),
      m_single(single), m_baseFolder(baseFolder), m_progress(progress), m_stop(std::move(stop))
{
}

void PlaybackRun::play()
{
    admit();
    m_options = m_document.playback;
    m_skipKind.fill(false);
    for (StepKind kind : allStepKinds()) {
        const auto k = static_cast<std::size_t>(kind);
        m_skipKind[k] = (m_options.skipMouseMoves && kind == StepKind::MouseMove) ||
                        (m_options.skipMouse && isMouse(kind)) ||
                        (m_options.skipKeyboard &&
                         (kind == StepKind::KeyDown || kind == StepKind::KeyUp || kind == StepKind::TypeText));
    }
    buildJumps();

    report(-1, PlaybackRules::startMessage(m_options.startDelayMs), false);
    m_platform.settle();
    if (m_options.startDelayMs > 0)
        pausableWait(static_cast<double>(m_options.startDelayMs));
    holdPoint();
    if (m_options.repetitions < 0)
        return;

    for (std::int64_t iteration = 1;; ++iteration) {
        startPass(iteration);
        playPass();
        m_platform.releaseInputs();
        if (m_single)
            return;
        const std::int64_t next = iteration + 1;
        if (m_options.repetitions != 0 && m_options.repetitions < next)
            return;
        if (m_options.betweenLoopsMs > 0)
            pausableWait(static_cast<double>(m_options.betweenLoopsMs));
        holdPoint();
    }
}

void PlaybackRun::admit()
{
    m_plan = MacroValidator::validate(m_document);
    MacroValidator::executable(m_document);
    if (m_start < 0 || m_start >= static_cast<std::int64_t>(m_steps.size()))
        throw MacroError("There are no actions to play.");
    if (!m_plan.scope(m_start).empty())
        throw MacroError("Start playback outside nested blocks.");
    const StepKind kind = m_steps[static_cast<std::size_t>(m_start)].kind;
    if (m_single && (structural(kind) || kind == StepKind::GoTo))
        throw MacroError("Play control-flow blocks as a sequence.");
}

// The plan's lookups, resolved once per run so that control flow costs an index per visit.
void PlaybackRun::buildJumps()
{
    m_jumps.assign(m_steps.size(), -1);
    const auto lookup = [](const auto& map, const auto& key) {
        auto it = map.find(key);
        if (it == map.end())
            throw std::logic_error("The control-flow plan lacks an entry.");
        return static_cast<std::int64_t>(it->second);
    };
    for (std::size_t i = 0; i < m_steps.size(); ++i) {
        const MacroStep& step = m_steps[i];
        const auto index = static_cast<std::int64_t>(i);
        if (isIf(step.kind)) {
            auto alternative = m_plan.alternatives.find(index);
            m_jumps[i] = alternative != m_plan.alternatives.end() ? alternative->second : lookup(m_plan.ends, index);
        } else if (step.kind == StepKind::Else || isLoop(step.kind)) {
            m_jumps[i] = lookup(m_plan.ends, index);
        } else if (step.kind == StepKind::GoTo && step.enabled) {
            // A disabled Go to is never carried out, and validation does not require its label to exist.
            m_jumps[i] = lookup(m_plan.labels, Text::lowerCase(step.target));
        }
    }
}

std::int64_t PlaybackRun::jump(std::int64_t index) const
{
    return m_jumps[static_cast<std::size_t>(index)];
}

void PlaybackRun::startPass(std::int64_t iteration)
{
    m_iteration = iteration;
    m_variables.clear();
    m_variables.emplace("iteration", std::to_string(iteration));
    m_loopStack.clear();
    m_actionCount = 0;
}

bool PlaybackRun::skipped(const MacroStep& step) const
{
    return !step.enabled || m_skipKind[static_cast<std::size_t>(step.kind)];
}

void PlaybackRun::playPass()
{
    const auto count = static_cast<std::int64_t>(m_steps.size());
    std::int64_t index = m_start;
    for (;;) {
        holdPoint();
        if (++m_actionCount > Limits::maxActionsPerPass)
            throw MacroError("Stopped after 10 million interpreted actions. Check loops and labels.");
        const MacroStep& step = m_steps[static_cast<std::size_t>(index)];
        if (skipped(step)) {
            if (index + 1 >= count)
                return;
            ++index;
            continue;
        }
        if (step.breakpoint && !m_single)
            breakpointStop(index);
        report(index, title(step.kind), false);
        const double delayMs = static_cast<double>(step.delayMs) / m_options.speed;
        if (delayMs > 0)
            pausableWait(delayMs);
        holdPoint();
        prepare(step);
        const std::int64_t landing = carryOut(index, step);
        if (m_single)
            return;
        // A run has a thread of its own that the kernel preempts, so a tight loop needs no periodic yield to let
        // other work run (a sched_yield every 100 visits cost a third of the loop's speed).
        const std::int64_t next = landing + 1;
        if (next >= count)
            return;
        index = next;
    }
}

void PlaybackRun::prepare(const MacroStep& step)
{
    m_text = PlaybackRules::expandView(m_textBuffer, step.text, m_variables);
    m_value = PlaybackRules::expandView(m_valueBuffer, step.value, m_variables);
    if (step.kind == StepKind::Label || step.kind == StepKind::GoTo) {
        m_target = step.target;
        return;
    }
    m_target = PlaybackRules::expandView(m_targetBuffer, step.target, m_variables);
    if (m_baseFolder && relativeTargetKind(step.kind) && relativeTarget(m_target)) {
        std::string resolved = (*m_baseFolder / m_target).lexically_normal().string();
        // The path of a file URL keeps no trailing separator: "data/" and ".." name the folder itself.
        if (resolved.size() > 1 && resolved.back() == '/')
            resolved.pop_back();
        m_targetBuffer = std::move(resolved);
        m_target = m_targetBuffer;
    }
}

MacroStep PlaybackRun::platformCopy(const MacroStep& step)
{
    MacroStep copy = step;
    copy.text = m_text;
    copy.value = m_value;
    copy.target = m_target;
    return copy;
}

std::int64_t PlaybackRun::carryOut(std::int64_t index, const MacroStep& step)
{
    switch (step.kind) {
    case StepKind::Delay:
    case StepKind::EndIf:
    case StepKind::Label:
    case StepKind::Comment:
        return index;
    case StepKind::MouseMove:
    case StepKind::MouseDown:
    case StepKind::MouseUp:
    case StepKind::MouseWheel:
    case StepKind::KeyDown:
    case StepKind::KeyUp:
    case StepKind::TypeText:
    case StepKind::FocusWindow:
    case StepKind::Screenshot:
    case StepKind::Launch:
    case StepKind::SetClipboard:
    case StepKind::ReadClipboard: {
        const Variables values = m_platform.execute(platformCopy(step), m_stop);
        checkStop();
        merge(values);
        return index;
    }
    case StepKind::WaitWindow:
    case StepKind::WaitPixel:
    case StepKind::WaitImage:
        waitStep(platformCopy(step));
        return index;
    case StepKind::SetVariable:
        setVariable();
        return index;
    case StepKind::IncrementVariable:
        incrementVariable();
        return index;
    case StepKind::IfVariable:
        return ifVariable(step) ? index : jump(index);
    case StepKind::IfWindow:
    case StepKind::IfFile: {
        const bool matched = m_platform.check(platformCopy(step), m_stop).matched;
        holdPoint();
        return matched ? index : jump(index);
    }
    case StepKind::Else:
    case StepKind::GoTo:
        return jump(index);
    case StepKind::Loop:
        return startLoop(index, step.count, nullptr);
    case StepKind::CsvLoop:
        return startCsvLoop(index);
    case StepKind::EndLoop:
        return endLoop(index);
    }
    throw std::logic_error("Unknown step kind.");
}

void PlaybackRun::report(std::int64_t index, std::string_view message, bool paused)
{
    if (!m_progress)
        return;
    m_report.index = index;
    m_report.iteration = m_iteration;
    m_report.message.assign(message);
    m_report.paused = paused;
    m_progress(m_report);
}

} // namespace Keyloom
