#include "app/model/ProgressMailbox.h"

#include <utility>

namespace Keyloom {

namespace {

// A report about an ordinary step, which the next one makes stale; start and breakpoint reports are not.
bool replaceable(const PlaybackProgress& progress)
{
    return progress.index >= 0 && !progress.paused;
}

} // namespace

ProgressMailbox::ProgressMailbox(std::function<void()> wake) : m_wake(std::move(wake)) {}

void ProgressMailbox::post(const PlaybackProgress& progress)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        // Only the last pending report may be replaced, so a step report never jumps over a start or
        // breakpoint report that came before it.
        if (replaceable(progress) && !m_pending.empty() && replaceable(m_pending.back())) {
            PlaybackProgress& last = m_pending.back();
            last.index = progress.index;
            last.iteration = progress.iteration;
            // Assigning keeps the pending string's buffer: no allocation per report in a tight loop.
            last.message.assign(progress.message);
        } else {
            m_pending.push_back(progress);
        }
        if (!m_woken) {
            m_woken = true;
            wake = true;
        }
    }
    if (wake && m_wake) {
        m_wake();
    }
}

std::vector<PlaybackProgress> ProgressMailbox::take()
{
    std::lock_guard lock(m_mutex);
    m_woken = false;
    return std::exchange(m_pending, {});
}

} // namespace Keyloom
