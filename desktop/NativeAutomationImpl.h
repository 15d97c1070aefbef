#pragma once

// NativeAutomation's state and the helpers its three source files share (input, actions, conditions).
// Private to the desktop layer; xcb stays behind the forward declaration.

#include "desktop/Geometry.h"
#include "desktop/NativeAutomation.h"
#include "desktop/StopWait.h"
#include "desktop/TemplateCache.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace Keyloom {

namespace X11 {
class Synthesizer;
}

struct NativeAutomation::Impl
{
    explicit Impl(Permissions::OwnKeyGrabs ownKeyGrabs);
    ~Impl();

    // Fails with the playback capability message when the display or XTEST is not usable.
    X11::Synthesizer& requireInput();
    bool secureInput() const;
    // The step's global position in root pixels: window-relative offsets added, floored, on a connected display.
    struct Position
    {
        int x = 0;
        int y = 0;
    };
    Position point(const MacroStep& step);
    bool onDisplay(Point point);
    // Waits until the input played so far has taken effect (nothing without a display).
    void settle() noexcept;

    Variables input(const MacroStep& step, std::stop_token stop);
    void typeText(X11::Synthesizer& synthesizer, const MacroStep& step, std::stop_token stop);
    void focusWindow(const MacroStep& step, std::stop_token stop);
    void launch(const MacroStep& step, std::stop_token stop);
    void setClipboard(const MacroStep& step, std::stop_token stop);
    Variables readClipboard(const MacroStep& step, std::stop_token stop);
    void screenshot(const MacroStep& step, std::stop_token stop);

    bool windowExists(const MacroStep& step);
    bool pixelMatches(const MacroStep& step, std::stop_token stop);
    CheckResult findImage(const MacroStep& step, std::stop_token stop);

    // Lets go of everything the run holds as the process ends (see NativeAutomation.cpp), and keeps the lock so
    // that nothing is posted after it.
    void releaseForExit() noexcept;
    // A token that fires when `stop` does or when the process is ending, for one operation.
    class OperationStop
    {
    public:
        OperationStop(Impl& impl, const std::stop_token& stop);
        std::stop_token token() const { return m_source.get_token(); }

    private:
        struct Forward
        {
            std::stop_source* target;
            void operator()() const noexcept { target->request_stop(); }
        };
        std::stop_source m_source;
        std::stop_callback<Forward> m_onStop;
        std::stop_callback<Forward> m_onExit;
    };

    std::mutex mutex;
    std::stop_source exiting;
    std::atomic<bool> paused{false};
    Permissions::OwnKeyGrabs ownKeyGrabs;
    std::unique_ptr<X11::Synthesizer> synthesizer;
    TemplateCache templates;
};

} // namespace Keyloom
