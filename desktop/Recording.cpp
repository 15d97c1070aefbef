#include "desktop/Recording.h"

#include "core/Clock.h"
#include "core/Storage.h"
#include "desktop/Permissions.h"
#include "desktop/RecordingFilter.h"
#include "desktop/x11/Connection.h"
#include "desktop/x11/Keys.h"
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
    // The person's X buttons that are down (wheel clicks aside), as the capture thread has seen them: a move
    // while one is down is a drag and carries that button.
    std::set<std::uint32_t> downButtons;

    void capture(std::unique_ptr<X11::Connection> connection, int wake);
    void loop(X11::Connection& connection, X11::KeyTable& keys, X11::RawInput& input, int wake);
    void process(X11::Connection& connection, X11::KeyTable& keys, ServerClock& clock,
                 const std::vector<X11::RawEvent>& batch);
    void endWith(const char* reason);
    void requestStop();
};

void InputRecorder::Impl::capture(std::unique_ptr<X11::Connection> connection, int wake)
{
    pthread_setname_np(pthread_self(), "Keyloom input");
    std::unique_ptr<X11::KeyTable> keys;
    std::unique_ptr<X11::RawInput> input;
    try {
        keys = std::make_unique<X11::KeyTable>(*connection);
        keys->selectKeymapEvents();
        input = std::make_unique<X11::RawInput>(*connection);
    } catch (const std::exception&) {
        input.reset();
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

    bool stopAtOnce = false;
    {
        std::lock_guard lock(mutex);
        captureConnection = connection.get();
        wakeFd = wake;
        stopAtOnce = stopped;
        startState = StartState::Ready;
        startChanged.notify_all();
    }
    if (!stopAtOnce)
        loop(*connection, *keys, *input, wake);

    {
        std::lock_guard lock(mutex);
        captureConnection = nullptr;
        wakeFd = -1;
    }
    input.reset();
    keys.reset();
    connection.reset();
    close(wake);
    std::lock_guard lock(mutex);
    workerActive = false;
}

void InputRecorder::Impl::loop(X11::Connection& connection, X11::KeyTable& keys, X11::RawInput& input, int wake)
{
    std::vector<X11::RawEvent> batch;
    ServerClock clock;
    downButtons.clear();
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
        batch.clear();
        if (!input.read(keys, batch)) {
            endWith(interruptedMessage);
            return;
        }
        if (!batch.empty())
            process(connection, keys, clock, batch);
        if (flush) {
            std::lock_guard lock(mutex);
            flushDone = flush;
            flushChanged.notify_all();
        }
        if (!batch.empty())
            continue;
        pollfd fds[2] = {{connection.fd(), POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, waitSliceMs) > 0 && (fds[1].revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t ignored = read(wake, &count, sizeof count);
        }
    }
}

void InputRecorder::Impl::process(X11::Connection& connection, X11::KeyTable& keys, ServerClock& clock,
                                  const std::vector<X11::RawEvent>& batch)
{
    // One query serves the whole batch: the server has handled every event in it before it answers, so a query
    // per event would return the same place.
    const std::optional<X11::PointerState> pointer = X11::pointerState(connection);
    const std::int64_t nowNs = BootClock::nowNs();
    Point location;
    std::uint64_t flags = 0;
    if (pointer) {
        location = {static_cast<double>(pointer->x), static_cast<double>(pointer->y)};
        flags = keys.modifiers().quartzFlagsFromXMask(pointer->mask);
    }

    std::vector<RecordedInput> inputs;
    inputs.reserve(batch.size());
    for (const X11::RawEvent& raw : batch) {
        RecordedInput input;
        input.location = location;
        input.flags = flags;
        input.timeNs = clock.timeNs(raw.serverTime, nowNs);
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
    }

    // Wrapped once for the batch rather than once per event handed to the filter.
    const std::function<bool()> secureInput = [&] {
        const std::int64_t now = BootClock::nowNs();
        if (!lastProbeNs || now - *lastProbeNs >= secureProbeIntervalNs) {
            lastProbe = X11::keyboardGrabbedElsewhere(connection, ownKeyGrabs ? ownKeyGrabs() : 0);
            lastProbeNs = now;
        }
        return lastProbe;
    };
    std::optional<std::string> reason;
    std::function<void(const std::string&)> callback;
    {
        std::lock_guard lock(mutex);
        for (const RecordedInput& input : inputs) {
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
    if (options.keyboard && X11::keyboardGrabbedElsewhere(*connection, ownKeyGrabs))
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

std::vector<MacroStep> InputRecorder::stop()
{
    std::vector<MacroStep> steps;
    {
        std::unique_lock lock(m_impl->mutex);
        if (m_impl->captureConnection && !m_impl->stopped && m_impl->filter.recording()) {
            const std::uint64_t wanted = ++m_impl->flushWanted;
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t ignored = write(m_impl->wakeFd, &one, sizeof one);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
            while (m_impl->flushDone < wanted && m_impl->captureConnection &&
                   std::chrono::steady_clock::now() < deadline)
                m_impl->flushChanged.wait_for(lock, std::chrono::milliseconds(waitSliceMs));
        }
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

void InputRecorder::setOwnWindows(OwnWindowPlaces places)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->filter.setOwnWindows(std::move(places));
}

void InputRecorder::setControlKeys(const std::vector<std::uint32_t>& keys)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->filter.setControlKeys(keys);
}

} // namespace Keyloom
