#include "core/Validation.h"

#include "core/Text.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace Keyloom {

std::vector<std::int64_t> MacroPlan::scope(std::int64_t index) const
{
    std::vector<std::int64_t> open;
    if (index < 0 || index >= static_cast<std::int64_t>(innermost.size()))
        return open;
    // Each block start's own entry links to its enclosing block, so the chain climbs outwards.
    for (std::int32_t s = innermost[static_cast<std::size_t>(index)]; s >= 0;
         s = innermost[static_cast<std::size_t>(s)])
        open.push_back(s);
    std::reverse(open.begin(), open.end());
    return open;
}

namespace MacroValidator {

namespace {

[[noreturn]] void fail(std::string_view message, std::size_t index)
{
    std::string text = "Action ";
    text += std::to_string(index + 1);
    text += ": ";
    text += message;
    throw MacroError(std::move(text));
}

template <typename T>
bool within(T value, T low, T high)
{
    return value >= low && value <= high;
}

bool finiteWithin(double value, double bound)
{
    return std::isfinite(value) && std::fabs(value) <= bound;
}

bool finiteBelow(double value, double bound)
{
    return std::isfinite(value) && std::fabs(value) < bound;
}

bool hexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "^#[0-9a-fA-F]{6}$" over the whole text.
bool pixelColour(std::string_view value)
{
    return value.size() == 7 && value[0] == '#' && std::all_of(value.begin() + 1, value.end(), hexDigit);
}

bool asciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "^[A-Za-z]:[\\/]|^\\\\": a drive-letter path or a network share.
bool windowsPath(std::string_view target)
{
    if (target.size() >= 3 && asciiLetter(target[0]) && target[1] == ':' && (target[2] == '\\' || target[2] == '/'))
        return true;
    return target.size() >= 2 && target[0] == '\\' && target[1] == '\\';
}

// Duplicate identifiers among up to 250,000 steps. The table first holds only 32-bit fingerprints of
// the identifiers, so that it stays within a core's cache; the first fingerprint seen twice switches to an
// exact table (step index and fingerprint, identifiers compared) rebuilt from the steps so far, which
// settles whether it was a real repeat. The hash is seeded per process, so a crafted document cannot
// line its identifiers up into long probe chains.
class IdentifierSet
{
public:
    explicit IdentifierSet(const StepList& steps) : m_steps(steps)
    {
        std::size_t capacity = 16;
        while (capacity < steps.size() * 2)
            capacity *= 2;
        m_mask = capacity - 1;
        m_prints.assign(capacity, 0);
    }

    // False when step i has the identifier of an earlier step. Steps are inserted in order.
    bool insert(std::size_t i)
    {
        const std::uint64_t h = hash(i);
        if (!m_exact) {
            const std::uint32_t print = fingerprint(h);
            for (std::size_t slot = static_cast<std::size_t>(h) & m_mask;; slot = (slot + 1) & m_mask) {
                if (m_prints[slot] == 0) {
                    m_prints[slot] = print;
                    return true;
                }
                if (m_prints[slot] == print)
                    break;
            }
            becomeExact(i);
        }
        return insertExact(i, h);
    }

private:
    struct Slot
    {
        std::uint32_t step = 0; // index + 1; 0 marks a free slot
        std::uint32_t print = 0;
    };

    static std::uint64_t seed()
    {
        static const std::uint64_t value = [] {
            const Uuid random = Uuid::random();
            std::uint64_t v = 0;
            std::memcpy(&v, random.bytes.data(), sizeof v);
            return v;
        }();
        return value;
    }

    std::uint64_t hash(std::size_t i) const
    {
        const Uuid& id = m_steps[i].id;
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        std::memcpy(&low, id.bytes.data(), 8);
        std::memcpy(&high, id.bytes.data() + 8, 8);
        std::uint64_t h = (low ^ seed()) * 0x9E3779B97F4A7C15ULL;
        h = (h ^ (h >> 29) ^ high) * 0xBF58476D1CE4E5B9ULL;
        return h ^ (h >> 32);
    }

    static std::uint32_t fingerprint(std::uint64_t h)
    {
        const auto print = static_cast<std::uint32_t>(h >> 32);
        return print == 0 ? 1 : print;
    }

    void becomeExact(std::size_t upTo)
    {
        m_exact = true;
        m_prints = {};
        m_slots.assign(m_mask + 1, Slot{});
        for (std::size_t j = 0; j < upTo; ++j)
            insertExact(j, hash(j));
    }

    bool insertExact(std::size_t i, std::uint64_t h)
    {
        const std::uint32_t print = fingerprint(h);
        for (std::size_t slot = static_cast<std::size_t>(h) & m_mask;; slot = (slot + 1) & m_mask) {
            Slot& here = m_slots[slot];
            if (here.step == 0) {
                here.step = static_cast<std::uint32_t>(i + 1);
                here.print = print;
                return true;
            }
            if (here.print == print && m_steps[here.step - 1].id == m_steps[i].id)
                return false;
        }
    }

    const StepList& m_steps;
    std::vector<std::uint32_t> m_prints;
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    bool m_exact = false;
};

bool valuesInRange(const MacroStep& s)
{
    using namespace Limits;
    return within<std::int64_t>(s.delayMs, 0, maxDelayMs) &&
           within<std::int64_t>(s.timeoutMs, minTimeoutMs, maxTimeoutMs) &&
           within<std::int64_t>(s.tolerance, 0, maxTolerance) && within<std::int64_t>(s.count, minCount, maxCount) &&
           within<std::int64_t>(s.virtualKey, 0, maxVirtualKey) && within<std::int64_t>(s.scanCode, 0, maxScanCode) &&
           within<std::int64_t>(s.keyCode, 0, maxKeyCode) &&
           within<std::int64_t>(s.clickCount, minClickCount, maxClickCount);
}

bool coordinatesInRange(const MacroStep& s)
{
    return finiteWithin(s.x, 1'000'000.0) && finiteWithin(s.y, 1'000'000.0) &&
           within<std::int64_t>(s.width, 0, Limits::maxSide) && within<std::int64_t>(s.height, 0, Limits::maxSide) &&
           finiteBelow(s.wheelX, 1'000'000.0) && finiteBelow(s.wheelY, 1'000'000.0) &&
           within<std::int64_t>(s.wheelDelta, -1'000'000, 1'000'000);
}

bool regionValid(const MacroStep& s)
{
    // Both sides are at most 32,768 here, so the product cannot overflow.
    return s.width != 0 && s.height != 0 && s.width * s.height <= Limits::maxPixels;
}

bool blankAfterTrim(std::string_view text)
{
    return Text::trimWhiteSpace(text).empty();
}

// The checks of one step on its own, in the order their faults are reported.
bool stepValid(const MacroStep& s)
{
    return valuesInRange(s) && coordinatesInRange(s) &&
           !((s.kind == StepKind::WaitImage || s.kind == StepKind::Screenshot) && !regionValid(s)) &&
           !(s.kind == StepKind::WaitPixel && s.value.find("${") == std::string::npos && !pixelColour(s.value)) &&
           !(s.kind == StepKind::IfVariable &&
             std::find(comparisons.begin(), comparisons.end(), s.comparison) == comparisons.end());
}

[[noreturn]] void failStep(const MacroStep& s, std::size_t i)
{
    if (!valuesInRange(s))
        fail("A value is out of range.", i);
    if (!coordinatesInRange(s))
        fail("Invalid coordinates or scroll distance.", i);
    if ((s.kind == StepKind::WaitImage || s.kind == StepKind::Screenshot) && !regionValid(s))
        fail("Choose a region with width and height, up to 64 megapixels.", i);
    if (s.kind == StepKind::WaitPixel)
        fail("Use a pixel color such as #AABBCC.", i);
    fail("Unknown comparison.", i);
}

// The first step that fails a check of its own. These checks read most of every step but depend on no other,
// so for long documents helper threads run them in blocks while the caller walks the structure; the caller
// takes whatever blocks are left when it asks for the answer, so a busy machine costs no more than one thread.
class StepChecks
{
public:
    static constexpr std::size_t none = SIZE_MAX;

    explicit StepChecks(const StepList& steps) : m_steps(steps)
    {
        if (steps.size() < 4 * block)
            return;
        static const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t helpers = std::min<std::size_t>({hardware - 1, 3, steps.size() / (4 * block)});
        for (std::size_t h = 0; h < helpers; ++h)
            m_helpers.emplace_back([this] { work(); });
    }

    ~StepChecks()
    {
        m_first.store(0, std::memory_order_relaxed); // helpers still at work stop at their next block
    }

    StepChecks(const StepChecks&) = delete;
    StepChecks& operator=(const StepChecks&) = delete;

    std::size_t first()
    {
        work();
        for (std::jthread& helper : m_helpers)
            if (helper.joinable())
                helper.join();
        return m_first.load(std::memory_order_relaxed);
    }

private:
    static constexpr std::size_t block = 8192;

    void work()
    {
        for (;;) {
            const std::size_t start = m_next.fetch_add(block, std::memory_order_relaxed);
            if (start >= m_steps.size() || start >= m_first.load(std::memory_order_relaxed))
                return;
            const std::size_t end = std::min(m_steps.size(), start + block);
            for (std::size_t i = start; i < end; ++i) {
                if (!stepValid(m_steps[i])) {
                    std::size_t current = m_first.load(std::memory_order_relaxed);
                    while (i < current && !m_first.compare_exchange_weak(current, i, std::memory_order_relaxed)) {
                    }
                    break;
                }
            }
        }
    }

    const StepList& m_steps;
    std::atomic<std::size_t> m_next{0};
    std::atomic<std::size_t> m_first{none};
    // Last member: joined before the counters they use go.
    std::vector<std::jthread> m_helpers;
};

// The walk over the steps' structure; `at` follows the step being looked at.
void walk(const StepList& steps, MacroPlan& plan, std::vector<std::int32_t>& open, std::vector<std::size_t>& gotos,
          std::vector<std::int32_t>& elseOf, std::size_t& elseCount,
          std::vector<std::pair<std::int32_t, std::int32_t>>& closed, std::size_t& at)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const MacroStep& s = steps[i];
        at = i;
        plan.innermost[i] = open.empty() ? -1 : open.back();

        const StepKindInfo& kind = info(s.kind);
        if (!s.enabled) {
            if (kind.structural)
                fail("Control-flow actions cannot be disabled individually.", i);
            continue;
        }

        const auto index = static_cast<std::int64_t>(i);
        if (kind.isIf || kind.isLoop) {
            if (open.size() >= static_cast<std::size_t>(Limits::maxNesting))
                fail("Nesting exceeds 64 blocks.", i);
            open.push_back(static_cast<std::int32_t>(i));
        } else if (s.kind == StepKind::Else) {
            if (open.empty() || !isIf(steps[static_cast<std::size_t>(open.back())].kind) ||
                (!elseOf.empty() && elseOf[static_cast<std::size_t>(open.back())] >= 0))
                fail("Else needs one matching If.", i);
            if (elseOf.empty())
                elseOf.assign(steps.size(), -1);
            elseOf[static_cast<std::size_t>(open.back())] = static_cast<std::int32_t>(i);
            ++elseCount;
        } else if (s.kind == StepKind::EndIf || s.kind == StepKind::EndLoop) {
            if (open.empty())
                fail("Block ending has no matching start.", i);
            const StepKind startKind = steps[static_cast<std::size_t>(open.back())].kind;
            if (s.kind == StepKind::EndIf ? !isIf(startKind) : !isLoop(startKind))
                fail("Block ending has no matching start.", i);
            const std::int32_t start = open.back();
            open.pop_back();
            closed.emplace_back(start, static_cast<std::int32_t>(i));
        } else if (s.kind == StepKind::Label) {
            std::string name = Text::lowerCase(s.target);
            if (blankAfterTrim(name) || name.find("${") != std::string::npos ||
                !plan.labels.try_emplace(std::move(name), index).second)
                fail("Labels must be literal, nonempty, and unique.", i);
        } else if (s.kind == StepKind::GoTo) {
            gotos.push_back(i);
        }
    }
}

// The first step whose identifier an earlier step has. For long documents one helper thread runs the pass,
// which reads only the identifiers, beside the structure walk; whoever comes first runs it, so the caller runs it
// itself when the helper has not started by the time the answer is wanted.
class Repeats
{
public:
    static constexpr std::size_t none = SIZE_MAX;

    explicit Repeats(const StepList& steps) : m_steps(steps)
    {
        if (steps.size() >= 32'768)
            m_helper = std::jthread([this] { run(); });
    }

    Repeats(const Repeats&) = delete;
    Repeats& operator=(const Repeats&) = delete;

    std::size_t first()
    {
        run();
        if (m_helper.joinable())
            m_helper.join();
        return m_first;
    }

private:
    void run()
    {
        if (m_claimed.exchange(true))
            return;
        IdentifierSet identifiers(m_steps);
        for (std::size_t i = 0; i < m_steps.size(); ++i)
            if (!identifiers.insert(i)) {
                m_first = i;
                return;
            }
    }

    const StepList& m_steps;
    std::atomic<bool> m_claimed{false};
    std::size_t m_first = none; // written by the one run, read after the join
    std::jthread m_helper;      // last member: joined before the rest goes
};

} // namespace

MacroPlan validate(const MacroDocument& document)
{
    if (document.formatVersion != 1 && document.formatVersion != 2)
        throw MacroError("Unsupported macro format version " + std::to_string(document.formatVersion) + ".");
    if (static_cast<std::int64_t>(document.steps.size()) > maxActions)
        throw MacroError("The resource limit is 250,000 actions.");
    const PlaybackOptions& playback = document.playback;
    if (!(std::isfinite(playback.speed) && playback.speed >= Limits::minSpeed && playback.speed <= Limits::maxSpeed) ||
        !within<std::int64_t>(playback.repetitions, 0, Limits::maxRepetitions) ||
        !within<std::int64_t>(playback.startDelayMs, 0, Limits::maxPlaybackDelayMs) ||
        !within<std::int64_t>(playback.betweenLoopsMs, 0, Limits::maxPlaybackDelayMs))
        throw MacroError("Playback settings are out of range.");

    const StepList& steps = document.steps;
    MacroPlan plan;
    plan.innermost.resize(steps.size(), -1);
    std::vector<std::int32_t> open;
    open.reserve(Limits::maxNesting);
    std::vector<std::size_t> gotos;
    // Each If's Else by step, and the closed blocks in closing order. The plan's maps are filled from these
    // once the document has passed, at their final size.
    std::vector<std::int32_t> elseOf;
    std::size_t elseCount = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>> closed;

    // Each step is checked for a repeated identifier, then on its own, then for its place in the structure. The
    // first two run apart (Repeats, StepChecks) beside the walk over the structure below; the fault reported is
    // the first a step-by-step reading meets: the earliest step, and in one step the check that comes first.
    Repeats repeats(steps);
    StepChecks own(steps);
    const auto earlierFault = [&](std::size_t structureFault) {
        const std::size_t repeat = repeats.first();
        const std::size_t faulty = own.first();
        if (repeat != Repeats::none && repeat <= faulty && repeat <= structureFault)
            fail("Duplicate identifier.", repeat);
        if (faulty != StepChecks::none && faulty <= structureFault)
            failStep(steps[faulty], faulty);
    };
    std::size_t at = 0;
    try {
        walk(steps, plan, open, gotos, elseOf, elseCount, closed, at);
    } catch (const MacroError&) {
        earlierFault(at);
        throw;
    }
    earlierFault(SIZE_MAX);

    if (!open.empty())
        fail("This block needs an ending action.", static_cast<std::size_t>(open.back()));

    // The block links go into the plan's maps, one allocation an entry, while the jumps are checked; for many
    // blocks a helper thread fills them. It is joined before `plan` goes, also when a jump check throws.
    const auto fillBlocks = [&] {
        plan.ends.reserve(closed.size() * 2 + elseCount);
        plan.alternatives.reserve(elseCount);
        for (const auto& [start, end] : closed) {
            plan.ends.emplace(start, end);
            plan.ends.emplace(end, start);
            if (!elseOf.empty() && elseOf[static_cast<std::size_t>(start)] >= 0) {
                plan.ends.emplace(elseOf[static_cast<std::size_t>(start)], end);
                plan.alternatives.emplace(start, elseOf[static_cast<std::size_t>(start)]);
            }
        }
    };
    std::jthread filler;
    if (closed.size() >= 4096)
        filler = std::jthread(fillBlocks);

    for (std::size_t g : gotos) {
        auto label = plan.labels.find(Text::lowerCase(steps[g].target));
        if (label == plan.labels.end())
            fail("The destination label does not exist. Labels cannot use variables.", g);
        const auto t = static_cast<std::size_t>(label->second);
        // Neither a Go to nor a Label is a block start, so equal innermost links mean equal scope lists.
        if (plan.innermost[g] != plan.innermost[t])
            fail("Go to cannot cross a loop or conditional block.", g);
        // Of the enclosing Ifs, only the innermost block can have an Else between g and t: any outer If's
        // Else lies outside the inner blocks that hold both ends (an Else is matched to the top of the
        // stack), so both ends are on the same side of it.
        const std::int32_t innermost = plan.innermost[g];
        if (innermost >= 0 && !elseOf.empty() && elseOf[static_cast<std::size_t>(innermost)] >= 0) {
            const auto l = static_cast<std::size_t>(elseOf[static_cast<std::size_t>(innermost)]);
            if ((g < l) != (t < l))
                throw MacroError("Go to cannot cross an Else boundary.");
        }
    }

    if (filler.joinable())
        filler.join();
    else
        fillBlocks();
    return plan;
}

void executable(const MacroDocument& document)
{
    if (document.formatVersion != 2 || document.platform != "macOS" || document.coordinateSystem != "quartzPoints")
        throw MacroError("Review and convert this Windows macro for this computer before playback.");
    for (std::size_t i = 0; i < document.steps.size(); ++i) {
        const MacroStep& s = document.steps[i];
        if (s.enabled && windowsPath(s.target))
            fail("Replace the Windows path with a Linux path.", i);
    }
}

} // namespace MacroValidator

} // namespace Keyloom
