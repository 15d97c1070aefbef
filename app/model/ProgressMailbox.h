#pragma once

// Hands the engine's progress reports from the play thread to the main thread without flooding it. A Go to
// loop without delays reports about a million steps a second; one queued task per report would bury the main
// thread (Stop, Escape and the timers with it). So the latest step report replaces a pending one, the start
// and breakpoint reports keep their place and order, and at most one delivery waits on the main thread.
//
// `post` may be called from any thread; `take` on the main thread. The `wake` function given at construction
// is called (on the posting thread) when the first report arrives into an empty, unwoken mailbox; it queues
// the one delivery, which calls `take`.

#include "core/Playback.h"

#include <functional>
#include <mutex>
#include <vector>

namespace Keyloom {

class ProgressMailbox
{
public:
    explicit ProgressMailbox(std::function<void()> wake);

    void post(const PlaybackProgress& progress);
    // The pending reports, oldest first; the next post wakes the main thread again.
    std::vector<PlaybackProgress> take();

private:
    std::function<void()> m_wake;
    std::mutex m_mutex;
    std::vector<PlaybackProgress> m_pending;
    bool m_woken = false;
};

} // namespace Keyloom
