#pragma once

// How a worker thread of the model hands its outcome back: what it threw, or nothing, queued to the model's own
// thread, where it is dropped if the model has gone meanwhile.

#include <QMetaObject>
#include <QPointer>

#include <exception>

namespace Keyloom {

// Runs `work` on the calling thread, then queues `finish` with its outcome on `model`'s thread. `self` is taken
// on the model's thread, before the worker starts.
template <typename Model, typename Work>
void runThenFinish(Model* model, const QPointer<Model>& self, void (Model::*finish)(std::exception_ptr), Work&& work)
{
    std::exception_ptr error;
    try {
        work();
    } catch (...) {
        error = std::current_exception();
    }
    QMetaObject::invokeMethod(
        model,
        [self, finish, error] {
            if (self) {
                (self.data()->*finish)(error);
            }
        },
        Qt::QueuedConnection);
}

} // namespace Keyloom
