#include "desktop/NativeAutomation.h"

#include "desktop/Displays.h"
#include "desktop/NativeAutomationImpl.h"
#include "desktop/Permissions.h"
#include "desktop/Windows.h"
#include "desktop/x11/Probes.h"
#include "desktop/x11/Synthesizer.h"
#include "desktop/x11/ThreadConnection.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Keyloom {

namespace {

// Unicode scalars of UTF-8 text; a malformed sequence stands as U+FFFD (documents arrive as valid UTF-8).
std::u32string scalarsOf(std::string_view text)
{
    std::u32string scalars;
    scalars.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        char32_t scalar = length == 1   ? lead
                          : length == 2 ? (lead & 0x1F)
                          : length == 3 ? (lead & 0x0F)
                                        : (lead & 0x07);
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            scalar = (scalar << 6) | (next & 0x3F);
        }
        if (!valid) {
            scalars.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        scalars.push_back(scalar);
        i += length;
    }
    return scalars;
}

// The players alive in this process. A process can end while a run holds keys and buttons: Qt's xcb plugin
// calls exit() when the program's own X connection breaks, even though the server and the player's connection
// live on. XTEST input a client holds outlives that client, so without this the desktop would keep them down.
// Leaked on purpose: the exit handler reads it after static destruction has begun.
std::mutex livePlayersMutex;
std::vector<NativeAutomation::Impl*>& livePlayers()
{
    static auto* players = new std::vector<NativeAutomation::Impl*>;
    return *players;
}

extern "C" void releasePlayersAtExit()
{
    std::lock_guard lock(livePlayersMutex);
    for (NativeAutomation::Impl* player : livePlayers())
        player->releaseForExit();
}

void addLivePlayer(NativeAutomation::Impl* player)
{
    static const bool registered = std::atexit(releasePlayersAtExit) == 0;
    (void)registered;
    std::lock_guard lock(livePlayersMutex);
    livePlayers().push_back(player);
}

void removeLivePlayer(NativeAutomation::Impl* player)
{
    std::lock_guard lock(livePlayersMutex);
    std::erase(livePlayers(), player);
}

// How long the exit waits for a running operation to reach its next stop check.
constexpr auto exitWait = std::chrono::seconds(2);

} // namespace

NativeAutomation::Impl::OperationStop::OperationStop(Impl& impl, const std::stop_token& stop)
    : m_onStop(stop, Forward{&m_source}), m_onExit(impl.exiting.get_token(), Forward{&m_source})
{
}

void NativeAutomation::Impl::releaseForExit() noexcept
{
    // The play thread is still running: stop whatever it does under the lock, then take the lock for good, so
    // the release is the last input this process posts.
    exiting.request_stop();
    const auto deadline = std::chrono::steady_clock::now() + exitWait;
    while (!mutex.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (synthesizer)
        synthesizer->releaseAll();
}

NativeAutomation::Impl::Impl(Permissions::OwnKeyGrabs ownKeyGrabs) : ownKeyGrabs(std::move(ownKeyGrabs))
{
    try {
        synthesizer = std::make_unique<X11::Synthesizer>(X11::displayName());
    } catch (const X11::X11Error&) {
        synthesizer.reset();
    }
}

NativeAutomation::Impl::~Impl() = default;

bool NativeAutomation::Impl::secureInput() const
{
    // On the player's own connection: it knows which grabs its own key presses started.
    return synthesizer->secureInput(ownKeyGrabs ? ownKeyGrabs() : 0);
}

X11::Synthesizer& NativeAutomation::Impl::requireInput()
{
    if (!synthesizer || !synthesizer->usable())
        throw MacroError(Permissions::playbackMessage);
    return *synthesizer;
}

NativeAutomation::Impl::Position NativeAutomation::Impl::point(const MacroStep& step)
{
    double x = step.x;
    double y = step.y;
    if (step.coordinates == CoordinateMode::Window) {
        // The lookup reads the window's place through another connection: earlier steps' input may have moved it.
        settle();
        const Windows::Match match = Windows::find(step.target);
        x += match.frame.x;
        y += match.frame.y;
    }
    // The pixel the position lies in: a fraction inside a display's last pixel is still on that display.
    x = std::floor(x);
    y = std::floor(y);
    if (!std::isfinite(x) || !std::isfinite(y) || !onDisplay(Point{x, y}))
        throw MacroError("The action is outside connected displays. Review its coordinates.");
    return {static_cast<int>(x), static_cast<int>(y)};
}

bool NativeAutomation::Impl::onDisplay(Point point)
{
    // The player's connection keeps the layout and hears of its changes; reading it afresh for every step would
    // cost several round trips each.
    if (synthesizer && !synthesizer->connection().broken())
        return synthesizer->onDisplay(point);
    return Displays::contains(point);
}

void NativeAutomation::Impl::settle() noexcept
{
    if (synthesizer)
        synthesizer->settle();
}

Variables NativeAutomation::Impl::input(const MacroStep& step, std::stop_token stop)
{
    X11::Synthesizer& synthesizer = requireInput();
    if (isMouse(step.kind)) {
        const Position position = point(step);
        synthesizer.mouse(step, position.x, position.y, [&] { throwIfStopped(stop); });
        return {};
    }
    if (isKey(step.kind)) {
        if (secureInput())
            throw MacroError("Secure Input is active. Keyboard playback stopped.");
        synthesizer.key(step);
        return {};
    }
    typeText(synthesizer, step, std::move(stop));
    return {};
}

void NativeAutomation::Impl::typeText(X11::Synthesizer& synthesizer, const MacroStep& step, std::stop_token stop)
{
    if (secureInput())
        throw MacroError("Secure Input is active. Text entry stopped.");
    if (step.text.empty())
        return;
    const std::u32string scalars = scalarsOf(step.text);
    synthesizer.type(
        scalars,
        [&] {
            throwIfStopped(stop);
            while (paused.load())
                sleepFor(std::chrono::milliseconds(20), stop);
        },
        [&] { sleepFor(std::chrono::milliseconds(2), stop); });
}

NativeAutomation::NativeAutomation(Permissions::OwnKeyGrabs ownKeyGrabs)
    : m_impl(std::make_unique<Impl>(std::move(ownKeyGrabs)))
{
    addLivePlayer(m_impl.get());
}

NativeAutomation::~NativeAutomation()
{
    removeLivePlayer(m_impl.get());
}

Variables NativeAutomation::execute(const MacroStep& step, std::stop_token runStop)
{
    std::lock_guard lock(m_impl->mutex);
    const Impl::OperationStop operation(*m_impl, runStop);
    const std::stop_token stop = operation.token();
    throwIfStopped(stop);
    // Every action but input looks at or changes the desktop through other connections or processes, after the
    // input played so far.
    if (!isMouse(step.kind) && !isKey(step.kind) && step.kind != StepKind::TypeText)
        m_impl->settle();
    switch (step.kind) {
    case StepKind::MouseMove:
    case StepKind::MouseDown:
    case StepKind::MouseUp:
    case StepKind::MouseWheel:
    case StepKind::KeyDown:
    case StepKind::KeyUp:
    case StepKind::TypeText:
        return m_impl->input(step, stop);
    case StepKind::FocusWindow:
        m_impl->focusWindow(step, stop);
        return {};
    case StepKind::Launch:
        m_impl->launch(step, stop);
        return {};
    case StepKind::SetClipboard:
        m_impl->setClipboard(step, stop);
        return {};
    case StepKind::ReadClipboard:
        return m_impl->readClipboard(step, stop);
    case StepKind::Screenshot:
        m_impl->screenshot(step, stop);
        return {};
    // Carried out by the engine itself or through `check`: never handed here.
    case StepKind::Delay:
    case StepKind::WaitWindow:
    case StepKind::WaitPixel:
    case StepKind::WaitImage:
    case StepKind::SetVariable:
    case StepKind::IncrementVariable:
    case StepKind::IfVariable:
    case StepKind::IfWindow:
    case StepKind::IfFile:
    case StepKind::Else:
    case StepKind::EndIf:
    case StepKind::Loop:
    case StepKind::CsvLoop:
    case StepKind::EndLoop:
    case StepKind::Label:
    case StepKind::GoTo:
    case StepKind::Comment:
        break;
    }
    throw MacroError("Unsupported native action " + std::string(title(step.kind)) + ".");
}

void NativeAutomation::releaseInputs() noexcept
{
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->synthesizer)
        m_impl->synthesizer->releaseAll();
    m_impl->templates.clear();
    m_impl->paused = false;
}

void NativeAutomation::setPaused(bool paused)
{
    m_impl->paused = paused;
}

void NativeAutomation::settle() noexcept
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->settle();
}

} // namespace Keyloom
