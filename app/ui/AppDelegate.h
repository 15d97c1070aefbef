#pragma once

// Turns a request to quit into an orderly end of the model: a busy model is stopped and awaited (polled every
// 50 ms, without a limit, leaving the event loop free), then flushed, then the program ends. A model that
// never showed its window, or a second copy without the single-instance lock, ends at once and writes
// nothing. Requests while a quit is under way are ignored. Main thread only.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace Keyloom {

class AppModel;

class AppDelegate final : public QObject
{
    Q_OBJECT

public:
    static constexpr int pollIntervalMs = 50;

    // `terminate` ends the program (QCoreApplication::exit(0) unless a test says otherwise).
    explicit AppDelegate(std::function<void()> terminate = {}, QObject* parent = nullptr);

    // Set once the window's content has been shown.
    void setModel(AppModel* model) { m_model = model; }
    AppModel* model() const { return m_model; }

    // File → Quit, the tray's "Quit Keyloom", SIGTERM and SIGINT, and the session's logout all come here.
    void requestQuit();
    bool quitting() const { return m_quitting; }
    // How many times the idle test ran while waiting.
    int polls() const { return m_polls; }

    // The window closing never ends the program.
    static constexpr bool terminateAfterLastWindowClosed = false;

private:
    void poll();
    void finish();

    std::function<void()> m_terminate;
    QPointer<AppModel> m_model;
    QTimer m_pollTimer;
    bool m_quitting = false;
    int m_polls = 0;
};

} // namespace Keyloom
