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

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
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
    // Guards the pending reports. Held only for a string copy or a vector swap, and taken by the play thread for
    // every step of a run: a spin lock costs that thread one atomic exchange a report where a mutex costs two
    // (its unlock must look for sleepers), which in a Go to loop without delays is most of the mailbox's price.
    class SpinLock
    {
    public:
        void lock() noexcept
        {
            while (m_flag.test_and_set(std::memory_order_acquire)) {
                // The other side holds it for a moment; if that side lost its processor meanwhile, let it run.
                for (int spins = 0; m_flag.test(std::memory_order_relaxed); ++spins) {
                    if (spins >= 100) {
                        std::this_thread::yield();
                    }
                }
            }
        }
        void unlock() noexcept { m_flag.clear(std::memory_order_release); }

    private:
        std::atomic_flag m_flag;
    };

    std::function<void()> m_wake;
    SpinLock m_mutex;
    std::vector<PlaybackProgress> m_pending;
    bool m_woken = false;
};

} // namespace Keyloom
