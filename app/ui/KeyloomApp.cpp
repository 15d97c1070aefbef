#include "app/ui/KeyloomApp.h"

#include "app/ui/AppDelegate.h"
#include "app/ui/InstanceChannel.h"
#include "app/ui/MenuBarView.h"
#include "app/ui/PlatformServices.h"
#include "app/ui/QtShell.h"
#include "app/ui/Style.h"
#include "app/ui/WorkspaceView.h"
#include "desktop/OwnWindows.h"
#include "desktop/Session.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string_view>

namespace Keyloom {

namespace {

// The self-pipe: the signal handler only writes a byte; the event loop reads it and starts the quit.
int signalPipe[2] = {-1, -1};

extern "C" void onQuitSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

WindowWatcher::WindowWatcher(AppModel* model, QObject* parent) : QObject(parent), m_model(model)
{
    qApp->installEventFilter(this);
}

void WindowWatcher::track(QWidget* window)
{
    if (window->property("keyloomOwnWindow").isValid()) {
        return;
    }
    const auto id = static_cast<std::uint32_t>(window->winId());
    window->setProperty("keyloomOwnWindow", id);
    OwnWindows::add(id);
    connect(window, &QObject::destroyed, [id] { OwnWindows::remove(id); });
}

bool WindowWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange) {
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow()) {
            if (event->type() == QEvent::WinIdChange && widget->property("keyloomOwnWindow").isValid()) {
                OwnWindows::remove(widget->property("keyloomOwnWindow").toUInt());
                widget->setProperty("keyloomOwnWindow", QVariant());
            }
            if (widget->testAttribute(Qt::WA_WState_Created) || event->type() == QEvent::Show) {
                track(widget);
            }
        }
    } else if (event->type() == QEvent::KeyPress) {
        // Escape in one of the program's own windows stops a run or a recording and goes no further; when
        // nothing runs it keeps its usual meaning (closing a dialog).
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && !key->isAutoRepeat() && m_model && qobject_cast<QWidget*>(watched) &&
            m_model->handleLocalEscape()) {
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

namespace {

// The identifier Qt gives its restart command: the session manager's client id and the key, joined by '_'.
bool sessionIdentifier(std::string_view text)
{
    const auto join = text.find('_');
    if (join == 0 || join == std::string_view::npos || join + 1 == text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool allowed = i < join ? std::isalnum(c) != 0 : (std::isdigit(c) != 0 || c == '_');
        if (!allowed) {
            return false;
        }
    }
    return true;
}

} // namespace

std::vector<char*> KeyloomApp::splitArguments(int argc, char** argv, Options& options)
{
    std::vector<char*> qt;
    if (argc > 0) {
        qt.push_back(argv[0]);
    }
    int index = 1;
    // Only the pair a restart command puts first goes to Qt (which would take "-session" wherever it stood), so
    // that a restored program rejoins its session instead of trying to open two files of those names.
    if (argc >= 3 && std::string_view(argv[1]) == "-session" && sessionIdentifier(argv[2])) {
        qt.push_back(argv[1]);
        qt.push_back(argv[2]);
        index = 3;
    }
    for (; index < argc; ++index) {
        options.files.emplace_back(std::string(argv[index]));
    }
    qt.push_back(nullptr);
    return qt;
}

KeyloomApp::KeyloomApp(Options options, QObject* parent) : QObject(parent), m_options(std::move(options)) {}

KeyloomApp::~KeyloomApp()
{
    if (m_signalNotifier) {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
    }
    m_tray.reset();
    delete m_window.data();
    m_watcher.reset();
    m_channel.reset();
    m_delegate.reset();
    m_model.reset();
}

bool KeyloomApp::start()
{
    PlatformServices platform = makePlatformServices();
    m_shell = platform.shell;
    m_panels = platform.panels;
    m_model = std::make_unique<AppModel>(
        AppModelOptions{.dataDirectory = m_options.dataDirectory, .startServices = true}, std::move(platform.services));

    std::optional<QString> socket = InstanceChannel::socketPath(m_model->directory());
    if (!m_model->ownsSession()) {
        // Another copy runs for this user: it opens the files and shows its window, and this one ends. Started at
        // the same moment, that copy may not listen yet, so the hand-over is tried for a while. A data folder that
        // cannot be used has no copy to wait for.
        const bool othersRun = m_model->error() == SessionLock::alreadyRunningMessage;
        if (socket && InstanceChannel::forward(*socket, m_options.files, 3000,
                                               othersRun ? InstanceChannel::handOverRetryMs : 0)) {
            return false;
        }
    } else if (socket) {
        // At once, while the lock is fresh: launches that lost the lock are already trying to hand over. Their
        // requests wait in the socket's queue until the event loop runs, after this copy's own files.
        listenForLaunches(*socket);
    }

    m_delegate = std::make_unique<AppDelegate>();
    m_watcher = std::make_unique<WindowWatcher>(m_model.get());
    installSignalHandlers();
    QApplication::setQuitOnLastWindowClosed(AppDelegate::terminateAfterLastWindowClosed);
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { m_delegate->requestQuit(); });

    m_window = new WorkspaceView(*m_model, m_shell);
    m_shell->setMainWindow(m_window);
    m_panels->setParentWindow(m_window);
    connect(m_window, &WorkspaceView::quitRequested, m_delegate.get(), &AppDelegate::requestQuit);
    // The window first: the person sees the program at once, the tray and the hand-over follow. The tray waits
    // for the event loop's first turn, which hands the window to the server before anything else runs.
    showWindow();
    QTimer::singleShot(0, this, [this] {
        m_tray = std::make_unique<MenuBarView>(*m_model, m_shell);
        connect(m_tray.get(), &MenuBarView::openRequested, this, &KeyloomApp::showWindow);
        connect(m_tray.get(), &MenuBarView::quitRequested, m_delegate.get(), &AppDelegate::requestQuit);
        m_window->setTrayAvailable(m_tray->show());
    });

    if (m_model->ownsSession() && !m_options.files.empty()) {
        std::vector<std::filesystem::path> files;
        for (const std::filesystem::path& file : m_options.files) {
            std::error_code ignored;
            std::filesystem::path full = std::filesystem::absolute(file, ignored);
            files.push_back(full.empty() ? file : full.lexically_normal());
        }
        QTimer::singleShot(0, this, [this, files] { openFiles(files); });
    }
    return true;
}

void KeyloomApp::listenForLaunches(const QString& socket)
{
    m_channel = std::make_unique<InstanceChannel>();
    connect(m_channel.get(), &InstanceChannel::openRequested, this,
            [this](const std::vector<std::filesystem::path>& files) {
                showWindow();
                openFiles(files);
            });
    connect(m_channel.get(), &InstanceChannel::refused, this,
            [](const QString& reason) { std::fprintf(stderr, "keyloom: refused %s\n", qPrintable(reason)); });
    if (!m_channel->listen(socket)) {
        std::fprintf(stderr, "keyloom: second launches cannot reach this copy (%s)\n", qPrintable(socket));
    }
}

void KeyloomApp::showWindow()
{
    if (!m_window) {
        return;
    }
    m_window->present();
    // From the first showing on, a quit goes through the orderly sequence.
    m_delegate->setModel(m_model.get());
}

void KeyloomApp::openFiles(const std::vector<std::filesystem::path>& files)
{
    for (const std::filesystem::path& file : files) {
        // The model reports a file it cannot open; a busy model refuses it.
        m_model->open(file);
    }
}

void KeyloomApp::installSignalHandlers()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        return;
    }
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    m_signalNotifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        [[maybe_unused]] const ssize_t ignored = ::read(signalPipe[0], buffer, sizeof buffer);
        m_delegate->requestQuit();
    });
    struct sigaction action
    {
    };
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

} // namespace Keyloom
