#include "desktop/MainThread.h"

#include "core/Models.h"
#include "desktop/StopWait.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace Keyloom::MainThread {

namespace {

struct Handoff
{
    enum class State { Queued, Running, Done, Dropped };
    std::mutex mutex;
    std::condition_variable_any changed;
    State state = State::Queued;
    std::exception_ptr error;
};

} // namespace

void run(std::function<void()> work, std::stop_token stop)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        throw std::logic_error("Main-thread work needs a QCoreApplication");
    if (QThread::currentThread() == application->thread()) {
        work();
        return;
    }
    throwIfStopped(stop);

    auto handoff = std::make_shared<Handoff>();
    QMetaObject::invokeMethod(
        application,
        [handoff, work = std::move(work)] {
            {
                std::lock_guard lock(handoff->mutex);
                if (handoff->state == Handoff::State::Dropped)
                    return;
                handoff->state = Handoff::State::Running;
            }
            std::exception_ptr error;
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(handoff->mutex);
            handoff->error = error;
            handoff->state = Handoff::State::Done;
            handoff->changed.notify_all();
        },
        Qt::QueuedConnection);

    std::unique_lock lock(handoff->mutex);
    while (handoff->state != Handoff::State::Done) {
        // Work already running is short (a clipboard call, an open request): let it finish rather than race it.
        if (handoff->state == Handoff::State::Queued && stop.stop_requested()) {
            handoff->state = Handoff::State::Dropped;
            throw Cancelled();
        }
        handoff->changed.wait_for(lock, std::chrono::milliseconds(20));
    }
    if (handoff->error)
        std::rethrow_exception(handoff->error);
}

} // namespace Keyloom::MainThread
