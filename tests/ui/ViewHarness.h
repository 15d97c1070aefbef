#pragma once

// A model over fakes with its workspace window, for the view tests.

#include "app/ui/WorkspaceView.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/support/app/ModelHarness.h"

#include <QApplication>
#include <QElapsedTimer>

#include <memory>

namespace Keyloom::Test {

struct ViewHarness : ModelHarness
{
    std::unique_ptr<WorkspaceView> view;

    WorkspaceView& open(bool startServices = true)
    {
        start(startServices);
        view = std::make_unique<WorkspaceView>(*model, fakes.shell);
        view->show();
        return *view;
    }
};

// Runs the event loop until `done` holds or `limitMs` passes; returns whether it held.
template <typename F>
bool waitUntil(F done, int limitMs = 3000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace Keyloom::Test
