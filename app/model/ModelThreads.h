#pragma once

// How work that runs elsewhere hands back to the model: a queued call to the model's thread, dropped there when
// the model has gone meanwhile. Every thread of the model (the play thread, the recorder's start and capture
// threads, autosave and export in the thread pool) and every later turn the model asks for goes through it.

#include <QCoreApplication>
#include <QFuture>
#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <utility>

namespace Keyloom {

template <typename Model>
class HandBack
{
public:
    // Taken on the model's thread, as a QPointer must be.
    explicit HandBack(Model* model) : m_model(model) {}

    // Runs task(model) on the model's thread on a later turn of its event loop, unless the model has gone by
    // then. Callable from any thread, also after the model has gone.
    template <typename Task>
    void operator()(Task task) const
    {
        // Posted to the application, not to the model: a thread may post after the model was deleted.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [model = m_model, task = std::move(task)]() mutable {
                if (model) {
                    task(*model);
                }
            },
            Qt::QueuedConnection);
    }

    // A callback for a port that calls on the model's thread: runs task(model, arguments…) at once while the
    // model exists, and does nothing once it has gone.
    template <typename Task>
    auto guard(Task task) const
    {
        return [model = m_model, task = std::move(task)](auto&&... arguments) {
            if (model) {
                task(*model, std::forward<decltype(arguments)>(arguments)...);
            }
        };
    }

    // Runs `work` on the calling thread, then hands back finish(model, what it threw, or nothing).
    template <typename Work, typename Finish>
    void runThenFinish(Work&& work, Finish finish) const
    {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        (*this)([finish = std::move(finish), error](Model& model) { finish(model, error); });
    }

    // Runs `work` in the thread pool, then hands back finish(model, what it threw, or nothing). The future lets
    // the model wait for the work (when quitting, when it goes); the hand-back still comes as a later turn.
    template <typename Work, typename Finish>
    QFuture<void> runInPool(Work work, Finish finish) const
    {
        return QtConcurrent::run([self = *this, work = std::move(work), finish = std::move(finish)]() mutable {
            self.runThenFinish(work, std::move(finish));
        });
    }

private:
    QPointer<Model> m_model;
};

} // namespace Keyloom
