#pragma once

// A model over fakes in a fresh data folder, for the model tests.

#include "app/model/AppModel.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppFakes.h"

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

namespace Keyloom::Test {

struct ModelHarness
{
    TempDir dir;
    AppFakes fakes;
    std::unique_ptr<AppModel> model;

    std::filesystem::path data() const { return dir.path() / "data"; }

    // Builds the model on `data()` (or the folder given).
    AppModel& start(bool startServices = true, std::optional<std::filesystem::path> folder = std::nullopt)
    {
        model = std::make_unique<AppModel>(
            AppModelOptions{.dataDirectory = folder ? *folder : data(), .startServices = startServices},
            fakes.services());
        return *model;
    }
};

// Runs the queued main-thread tasks (queued invocations, deferred deletes) once.
inline void processEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
}

// Runs the event loop until `done` holds or `limit` passes; returns whether it held. For hand-overs from the
// model's other threads (a run's ending, a recorder start), which take an unknown, short time.
template <typename Done>
bool settleUntil(Done&& done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace Keyloom::Test
