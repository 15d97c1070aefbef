#include "desktop/Recording.h"

#include "core/Clock.h"
#include "core/Storage.h"
#include "desktop/EventState.h"
#include "desktop/OwnWindows.h"
#include "desktop/Permissions.h"
#include "desktop/RecordingFilter.h"
#include "desktop/x11/Connection.h"
#include "desktop/x11/DesktopSettings.h"
#include "desktop/x11/KeyboardGrabs.h"
#include "desktop/x11/Keys.h"
#include "desktop/x11/OwnInput.h"
#include "desktop/x11/Probes.h"
#include "desktop/x11/RawInput.h"
#include "desktop/x11/ThreadConnection.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace Keyloom {

namespace {

constexpr const char* secureAtStartMessage =
    "Secure Input is active. Leave the protected field or application before recording keyboard input.";
constexpr const char* alreadyActiveMessage = "The recording service is already active.";
constexpr const char* captureFailedMessage =
    "The X server could not start input capture. Check that Keyloom runs in an X11 session and reopen the app.";
constexpr const char* interruptedMessage =
    "Input capture was interrupted by the X server. The recording has been preserved.";

// Probing grabs the keyboard for an instant, which sends focus events to the focused client; a few probes a
// second keep that harmless while a newly opened password prompt is still caught within a quarter second.
constexpr std::int64_t secureProbeIntervalNs = 250'000'000;
constexpr int waitSliceMs = 20;
// A repeat of a held key is recorded this long after it fell due when no event came: the key's release may
// still be on its way.
constexpr std::int64_t repeatLatenessNs = 30'000'000;

using Type = RecordedInput::Type;
using RawType = X11::RawEvent::Type;

bool modifierKey(std::uint16_t macKeyCode)
{
    return macKeyCode >= 54 && macKeyCode <= 63;
}

// X buttons 1, 3, 2, 8, 9 are left, right, middle, x1, x2; buttons from 10 on lie beyond what a step holds.
int buttonNumber(std::uint32_t xButton)
{
    switch (xButton) {
    case 1:
        return 0;
    case 2:
        return 2;
    case 3:
        return 1;
    case 8:
        return 3;
    case 9:
        return 4;
    default:
        return static_cast<int>(std::min<std::uint32_t>(xButton, 1000)) - 5;
    }
}

// The button a drag carries: the left one while it is down, else the right one, else the lowest other.
int dragButton(const std::set<std::uint32_t>& down)
{
    if (down.empty() || down.contains(1))
        return 0;
    if (down.contains(3))
        return 1;
    return buttonNumber(*down.begin());
}

} // namespace

struct InputRecorder::Impl
{
    enum class StartState { Idle, Pending, Ready, Failed };

    Permissions::OwnKeyGrabs ownKeyGrabs;

    std::mutex mutex;
    std::condition_variable startChanged;
    RecordingFilter filter;
    std::function<void(const std::string&)> onStop;
    std::thread worker;
    bool workerActive = false;
    bool stopped = false;
    StartState startState = StartState::Idle;
    X11::Connection* captureConnection = nullptr; // the capture thread's connection while its loop runs
    int wakeFd = -1;
    // `stop` asks the capture thread to catch up with everything the server sent before it: a shortcut's
    // press reaches the owner (and so `stop`) through another connection, and may overtake the raw events of
    // the chord that the recorder still has to withdraw.
    std::uint64_t flushWanted = 0;
    std::uint64_t flushDone = 0;
    std::condition_variable flushChanged;
    // The last Secure Input probe of the capture thread (used by that thread only).
    std::optional<std::int64_t> lastProbeNs;
    bool lastProbe = false;
    // The grab the last probe found began at a key press of the person's made with Control, Alt or Super held
    // (a window manager's shortcut, such as Alt+Tab): not Secure Input while such a modifier stays down.
    bool pressWithModifierSinceProbe = false;
    bool shortcutGrab = false;
    std::uint16_t currentMask = 0;
    // The person's X buttons that are down (wheel clicks aside), as the capture thread has seen them: a move
    // while one is down is a drag and carries that button.
    std::set<std::uint32_t> downButtons;
    // The OwnWindows list the capture thread follows (written by that thread under the lock).
    std::uint64_t ownGeneration = 0;
    std::condition_variable ownFollowed;

    void capture(std::unique_ptr<X11::Connection> connection, int wake);
    void loop(X11::Connection& connection, X11::KeyTable& keys, X11::RawInput& input, X11::OwnInput& own,
              std::optional<X11::PointerState> start, int wake);
    void process(X11::Connection& connection, X11::KeyTable& keys, X11::RawInput& input, ServerClock& clock,
                 EventState& state, std::vector<X11::RawEvent>& batch, std::vector<X11::RawEvent>& carried);
    bool probeSecureInput(X11::Connection& connection, const X11::KeyTable& keys);
    void endWith(const char* reason);
    // Has the capture thread follow the windows in OwnWindows now (at most 100 ms).
    void followOwnWindows();
    void requestStop();
    // Has the capture thread take in everything the server sent before now (at most 250 ms), under `lock`.
    void catchUp(std::unique_lock<std::mutex>& lock);
};

void InputRecorder::Impl::capture(std::unique_ptr<X11::Connection> connection, int wake)
{
    pthread_setname_np(pthread_self(), "Keyloom input");
    std::unique_ptr<X11::KeyTable> keys;
    std::unique_ptr<X11::RawInput> input;
    std::unique_ptr<X11::OwnInput> own;
    try {
        keys = std::make_unique<X11::KeyTable>(*connection);
        keys->selectKeymapEvents();
        input = std::make_unique<X11::RawInput>(*connection);
        // Whether input goes to the program's windows is followed from before the start returns, so the first
        // click after the owner hides its windows (or at once in another program) is judged by where it went.
        own = std::make_unique<X11::OwnInput>(*connection);
        const std::uint64_t generation = OwnWindows::generation();
        own->follow(OwnWindows::list());
        input->setOwnInput(own.get());
        std::lock_guard lock(mutex);
        ownGeneration = generation;
    } catch (const std::exception&) {
        input.reset();
        own.reset();
        keys.reset();
        connection.reset();
        close(wake);
        std::lock_guard lock(mutex);
        filter.halt();
        workerActive = false;
        startState = StartState::Failed;
        startChanged.notify_all();
        return;
    }

    // Clicks and repeats are counted as the desktop counts them.
    RecorderTiming timing;
    timing.doubleClickNs = X11::doubleClickNs(*connection);
    const X11::KeyRepeat repeat = X11::keyRepeat(*connection);
    if (repeat.enabled) {
        timing.repeatDelayNs = repeat.delayNs;
        timing.repeatIntervalNs = repeat.intervalNs;
        for (std::uint16_t mac = 0; mac <= X11::maxMacKeyCode; ++mac) {
            if (!modifierKey(mac) && repeat.repeatsMac(*keys, mac))
                timing.repeatingKeys.insert(mac);
        }
    }

    // The pointer and modifiers the person's first events start from, read before the start returns: read once
    // the loop runs, they could already hold a Shift pressed after an earlier key still waiting to be read.
    const std::optional<X11::PointerState> startPointer = X11::pointerState(*connection);
    bool stopAtOnce = false;
    {
        std::lock_guard lock(mutex);
        filter.setTiming(std::move(timing));
        captureConnection = connection.get();
        wakeFd = wake;
        stopAtOnce = stopped;
        startState = StartState::Ready;
        startChanged.notify_all();
    }
    // A window the program shows is followed before it is mapped: its menus grab the input as soon as they are.
    OwnWindows::setListener([this] { followOwnWindows(); });
    if (!stopAtOnce)
        loop(*connection, *keys, *input, *own, startPointer, wake);
    {
        std::lock_guard lock(mutex);
        captureConnection = nullptr;
        wakeFd = -1;
        ownFollowed.notify_all();
    }
    OwnWindows::setListener({});
    input.reset();
    own.reset();
    keys.reset();
    connection.reset();
    close(wake);
    std::lock_guard lock(mutex);
    workerActive = false;
}

void InputRecorder::Impl::loop(X11::Connection& connection, X11::KeyTable& keys, X11::RawInput& input,
                               X11::OwnInput& own, std::optional<X11::PointerState> start, int wake)
{
    std::vector<X11::RawEvent> batch;
    std::vector<X11::RawEvent> carried;
    ServerClock clock;
    EventState state;
    state.setScreen(connection.screen()->width_in_pixels, connection.screen()->height_in_pixels);
    if (start)
        state.reset({start->x, start->y, start->mask});
    downButtons.clear();
    pressWithModifierSinceProbe = false;
    shortcutGrab = false;
    std::uint64_t followed = 0;
    {
        std::lock_guard lock(mutex);
        followed = ownGeneration;
    }
    while (true) {
        std::uint64_t flush = 0;
        {
            std::lock_guard lock(mutex);
            if (stopped)
                return;
            if (flushWanted != flushDone)
                flush = flushWanted;
        }
        if (flush)
            connection.sync();
        if (const std::uint64_t generation = OwnWindows::generation(); generation != followed) {
            own.follow(OwnWindows::list());
            followed = generation;
            std::lock_guard lock(mutex);
            ownGeneration = generation;
            ownFollowed.notify_all();
        }
        batch.clear();
        batch.swap(carried);
        // XTest's events too: they change the pointer and the modifiers the person's next events carry.
        if (!input.read(keys, batch, true)) {
            endWith(interruptedMessage);
            return;
        }
        if (!batch.empty())
            process(connection, keys, input, clock, state, batch, carried);
        if (flush) {
            std::lock_guard lock(mutex);
            flushDone = flush;
            flushChanged.notify_all();
        }
        if (!batch.empty() || !carried.empty())
            continue;
        std::optional<std::int64_t> nextRepeat;
        {
            std::lock_guard lock(mutex);
            filter.repeatUntil(BootClock::nowNs() - repeatLatenessNs);
            nextRepeat = filter.nextRepeatNs();
        }
        int timeoutMs = waitSliceMs;
        if (nextRepeat) {
            const std::int64_t untilNs = *nextRepeat + repeatLatenessNs - BootClock::nowNs();
            timeoutMs = static_cast<int>(std::clamp<std::int64_t>(untilNs / 1'000'000 + 1, 0, waitSliceMs));
        }
        pollfd fds[2] = {{connection.fd(), POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) > 0 && (fds[1].revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t ignored = read(wake, &count, sizeof count);
        }
    }
}

bool InputRecorder::Impl::probeSecureInput(X11::Connection& connection, const X11::KeyTable& keys)
{
    const X11::ModifierMap& map = keys.modifiers();
    const auto shortcutModifiers = static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | map.alt | map.super);
    const X11::KeyboardGrab grab = X11::probeKeyboardGrab(connection);
    // The recording goes on only while every probe so far found nothing to stop for, so a grab found now began
    // after the last probe: with a press made with a modifier held since then, it is taken for that press's.
    const bool startedByShortcut = pressWithModifierSinceProbe;
    pressWithModifierSinceProbe = false;
    if (X11::screenSaverOn(connection))
        return true;
    if (grab == X11::KeyboardGrab::Free) {
        shortcutGrab = false;
        return false;
    }
    shortcutGrab = shortcutGrab || startedByShortcut;
    if (shortcutGrab && (currentMask & shortcutModifiers))
        return false;
    shortcutGrab = false;
    return !X11::grabExplained(connection, ownKeyGrabs ? ownKeyGrabs() : 0);
}

void InputRecorder::Impl::process(X11::Connection& connection, X11::KeyTable& keys, X11::RawInput& input,
                                  ServerClock& clock, EventState& state, std::vector<X11::RawEvent>& batch,
                                  std::vector<X11::RawEvent>& carried)
{
    // The pointer and modifiers after the batch. The events that came in while waiting for the answer and were
    // made before the server answered belong to the batch; the answer is then the state after its last event.
    std::uint32_t querySequence = 0;
    const std::optional<X11::PointerState> pointer = X11::pointerState(connection, querySequence);
    std::vector<X11::RawEvent> more;
    input.read(keys, more, true);
    input.releaseHeld(more);
    for (const X11::RawEvent& raw : more) {
        if (static_cast<std::int32_t>(raw.sequence - querySequence) < 0)
            batch.push_back(raw);
        else
            carried.push_back(raw);
    }
    const std::int64_t nowNs = BootClock::nowNs();
    const X11::ModifierMap& map = keys.modifiers();
    state.setModifierMap(map.keycodeBits, static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | map.numLock));
    const auto shortcutModifiers = static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | map.alt | map.super);
    const Point truth = pointer ? Point{static_cast<double>(pointer->x), static_cast<double>(pointer->y)} : Point{};

    // Each event's state; a batch whose end taught the kind of a device new to it is gone through again.
    auto track = [&](EventState& tracker) {
        std::vector<EventState::State> states;
        states.reserve(batch.size());
        for (const X11::RawEvent& raw : batch) {
            const auto detail = static_cast<std::uint8_t>(std::min<std::uint32_t>(raw.detail, 255));
            switch (raw.type) {
            case RawType::Motion:
                states.push_back(tracker.motion(raw.sourceId, raw.x, raw.y));
                break;
            case RawType::ButtonPress:
            case RawType::ButtonRelease:
                states.push_back(tracker.button(detail, raw.type == RawType::ButtonPress));
                break;
            case RawType::KeyPress:
            case RawType::KeyRelease:
                states.push_back(tracker.key(detail, raw.type == RawType::KeyPress));
                break;
            }
        }
        return states;
    };
    const EventState before = state;
    const std::uint16_t maskBefore = state.current().mask;
    std::vector<EventState::State> states = track(state);
    if (pointer) {
        const EventState::State end{pointer->x, pointer->y, pointer->mask};
        if (!states.empty() && !states.back().positionKnown) {
            EventState again = before;
            state.endBatch(end);
            again.learnFrom(state);
            std::vector<EventState::State> retried = track(again);
            if (retried.back().positionKnown) {
                states = std::move(retried);
                state = std::move(again);
            }
        }
        state.endBatch(end);
    }

    std::vector<RecordedInput> inputs;
    std::vector<std::uint16_t> masks;
    inputs.reserve(batch.size());
    masks.reserve(batch.size());
    for (std::size_t index = 0; index < batch.size(); ++index) {
        const X11::RawEvent& raw = batch[index];
        const EventState::State& at = states[index];
        if (raw.injected)
            continue;
        RecordedInput input;
        input.location =
            at.positionKnown && pointer ? Point{static_cast<double>(at.x), static_cast<double>(at.y)} : truth;
        input.flags = map.quartzFlagsFromXMask(at.mask);
        // When it was read: a motion may be handed over a read late (X11::RawInput), and only the soonest reading
        // of an event says how far the server's clock is behind.
        input.timeNs = clock.timeNs(raw.serverTime, raw.readNs != 0 ? std::min(raw.readNs, nowNs) : nowNs);
        input.own = raw.own;
        switch (raw.type) {
        case RawType::Motion:
            input.type = Type::Move;
            input.button = dragButton(downButtons);
            break;
        case RawType::ButtonPress:
        case RawType::ButtonRelease:
            if (raw.detail >= 4 && raw.detail <= 7) {
                // One wheel click is one line of scrolling; its release carries nothing.
                if (raw.type == RawType::ButtonRelease)
                    continue;
                input.type = Type::Scroll;
                input.wheelY = raw.detail == 4 ? 1.0 : raw.detail == 5 ? -1.0 : 0.0;
                input.wheelX = raw.detail == 6 ? 1.0 : raw.detail == 7 ? -1.0 : 0.0;
                break;
            }
            input.type = raw.type == RawType::ButtonPress ? Type::ButtonDown : Type::ButtonUp;
            input.button = buttonNumber(raw.detail);
            if (input.type == Type::ButtonDown)
                downButtons.insert(raw.detail);
            else
                downButtons.erase(raw.detail);
            break;
        case RawType::KeyPress:
        case RawType::KeyRelease: {
            if (raw.detail > 255)
                continue;
            std::optional<std::uint16_t> mac = keys.macKeyCode(static_cast<std::uint8_t>(raw.detail));
            const bool press = raw.type == RawType::KeyPress;
            if (mac && modifierKey(*mac))
                input.type = press ? Type::ModifierDown : Type::ModifierUp;
            else
                input.type = press ? Type::KeyDown : Type::KeyUp;
            // A key without a macOS code still meets the capacity and Secure Input tests; the filter then
            // drops it as a code beyond the documents' range.
            input.keyCode = mac ? *mac : X11::maxMacKeyCode + 1 + static_cast<int>(raw.detail);
            input.keyRepeat = raw.keyRepeat;
            break;
        }
        }
        inputs.push_back(input);
        // A modifier counts as held at its own release too.
        masks.push_back(static_cast<std::uint16_t>(at.mask | (index == 0 ? maskBefore : states[index - 1].mask)));
    }
    // Wrapped once for the batch rather than once per event handed to the filter.
    const std::function<bool()> secureInput = [&] {
        const std::int64_t now = BootClock::nowNs();
        if (!lastProbeNs || now - *lastProbeNs >= secureProbeIntervalNs) {
            lastProbe = probeSecureInput(connection, keys);
            lastProbeNs = now;
        }
        return lastProbe;
    };
    std::optional<std::string> reason;
    std::function<void(const std::string&)> callback;
    {
        std::lock_guard lock(mutex);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const RecordedInput& input = inputs[i];
            currentMask = masks[i];
            if ((input.type == Type::KeyDown || input.type == Type::ModifierDown) && (masks[i] & shortcutModifiers))
                pressWithModifierSinceProbe = true;
            reason = filter.receive(input, secureInput);
            if (reason) {
                callback = onStop;
                break;
            }
        }
    }
    if (reason && callback)
        callback(*reason);
}

void InputRecorder::Impl::endWith(const char* reason)
{
    std::function<void(const std::string&)> callback;
    {
        std::lock_guard lock(mutex);
        if (!filter.recording())
            return;
        filter.halt();
        callback = onStop;
    }
    if (callback)
        callback(reason);
}

void InputRecorder::Impl::followOwnWindows()
{
    std::unique_lock lock(mutex);
    if (!captureConnection || stopped)
        return;
    const std::uint64_t wanted = OwnWindows::generation();
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(wakeFd, &one, sizeof one);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (ownGeneration < wanted && captureConnection && !stopped && std::chrono::steady_clock::now() < deadline)
        ownFollowed.wait_for(lock, std::chrono::milliseconds(waitSliceMs));
}

void InputRecorder::Impl::requestStop()
{
    int wake = -1;
    {
        std::lock_guard lock(mutex);
        filter.halt();
        stopped = true;
        wake = wakeFd;
        if (wake >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t ignored = write(wake, &one, sizeof one);
        }
    }
}

InputRecorder::InputRecorder(Permissions::OwnKeyGrabs ownKeyGrabs) : m_impl(std::make_unique<Impl>())
{
    m_impl->ownKeyGrabs = std::move(ownKeyGrabs);
}

InputRecorder::~InputRecorder()
{
    shutdown();
    if (m_impl->worker.joinable())
        m_impl->worker.join();
}

void InputRecorder::start(Options options, const MacroDocument& document,
                          std::function<void(const std::string& reason)> onStop)
{
    const std::int64_t capacity = MacroStorage::recordingCapacity(document);

    std::unique_ptr<X11::Connection> connection;
    try {
        connection = X11::openConnection();
    } catch (const X11::X11Error&) {
        throw MacroError(Permissions::inputMessage);
    }
    if (!X11::hasXInput22(*connection))
        throw MacroError(Permissions::inputMessage);
    const int ownKeyGrabs = m_impl->ownKeyGrabs ? m_impl->ownKeyGrabs() : 0;
    if (options.keyboard && X11::secureInputOn(*connection, ownKeyGrabs))
        throw MacroError(secureAtStartMessage);
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        throw MacroError(captureFailedMessage);

    Impl& impl = *m_impl;
    std::unique_lock lock(impl.mutex);
    if (impl.workerActive) {
        close(wake);
        throw MacroError(alreadyActiveMessage);
    }
    // A previous capture thread has finished its work; it only has to return.
    if (impl.worker.joinable())
        impl.worker.join();
    impl.filter.reset(options, capacity, BootClock::nowNs());
    impl.onStop = std::move(onStop);
    impl.stopped = false;
    impl.lastProbeNs.reset();
    impl.workerActive = true;
    impl.startState = Impl::StartState::Pending;
    try {
        impl.worker = std::thread(&Impl::capture, &impl, std::move(connection), wake);
    } catch (const std::system_error&) {
        close(wake);
        impl.filter.halt();
        impl.workerActive = false;
        throw MacroError(captureFailedMessage);
    }
    while (impl.startState == Impl::StartState::Pending)
        impl.startChanged.wait_for(lock, std::chrono::milliseconds(waitSliceMs));
    if (impl.startState == Impl::StartState::Failed)
        throw MacroError(captureFailedMessage);
}

std::vector<MacroStep> InputRecorder::drain()
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->filter.drain();
}

void InputRecorder::Impl::catchUp(std::unique_lock<std::mutex>& lock)
{
    if (!captureConnection || stopped || !filter.recording())
        return;
    const std::uint64_t wanted = ++flushWanted;
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = write(wakeFd, &one, sizeof one);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    while (flushDone < wanted && captureConnection && std::chrono::steady_clock::now() < deadline)
        flushChanged.wait_for(lock, std::chrono::milliseconds(waitSliceMs));
}

std::vector<MacroStep> InputRecorder::stop()
{
    std::vector<MacroStep> steps;
    {
        std::unique_lock lock(m_impl->mutex);
        m_impl->catchUp(lock);
        m_impl->filter.repeatUntil(BootClock::nowNs());
        m_impl->filter.halt();
        Point pointer;
        if (X11::Connection* connection = m_impl->captureConnection) {
            if (const std::optional<X11::PointerState> state = X11::pointerState(*connection))
                pointer = {static_cast<double>(state->x), static_cast<double>(state->y)};
        }
        steps = m_impl->filter.finish(pointer);
    }
    m_impl->requestStop();
    return steps;
}

void InputRecorder::shutdown()
{
    m_impl->requestStop();
}

void InputRecorder::setShortcuts(std::vector<RecorderShortcut> shortcuts)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->filter.setShortcuts(std::move(shortcuts));
}

void InputRecorder::setControlKeys(const std::vector<std::uint32_t>& keys)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->filter.setControlKeys(keys);
}

} // namespace Keyloom
