#pragma once

// A model over fakes in a fresh data folder, for the model tests.

#include "app/model/AppModel.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppFakes.h"

#include <QCoreApplication>

#include <filesystem>
#include <memory>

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
        model = std::make_unique<AppModel>(folder ? *folder : data(), startServices, fakes.services());
        return *model;
    }
};

// Runs the queued main-thread tasks (queued invocations, deferred deletes) once.
inline void processEvents()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents();
}

} // namespace Keyloom::Test
