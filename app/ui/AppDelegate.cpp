#include "app/ui/AppDelegate.h"

#include "app/model/AppModel.h"

#include <QCoreApplication>

namespace Keyloom {

AppDelegate::AppDelegate(std::function<void()> terminate, QObject* parent)
    : QObject(parent), m_terminate(std::move(terminate))
{
    if (!m_terminate) {
        // exit, not quit: quit first asks every window to close, and the window refuses when it minimises
        // instead (no tray), which would cancel the quit.
        m_terminate = [] { QCoreApplication::exit(0); };
    }
    m_pollTimer.setInterval(pollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &AppDelegate::poll);
}

void AppDelegate::requestQuit()
{
    if (m_quitting) {
        return;
    }
    m_quitting = true;
    AppModel* model = m_model.data();
    if (!model || !model->ownsSession()) {
        m_terminate();
        return;
    }
    if (model->busy()) {
        model->stop(AppModel::stoppedByUser);
        // The stop may already have finished everything; the first test still waits for the event loop, so
        // the ending that the stop queued runs first.
        m_pollTimer.start();
        return;
    }
    QTimer::singleShot(0, this, &AppDelegate::finish);
}

void AppDelegate::poll()
{
    ++m_polls;
    AppModel* model = m_model.data();
    if (model && model->busy()) {
        return;
    }
    m_pollTimer.stop();
    finish();
}

void AppDelegate::finish()
{
    if (AppModel* model = m_model.data()) {
        // A failure here is reported by the model and never holds up the quit.
        model->flushForExit();
    }
    m_terminate();
}

} // namespace Keyloom
