#pragma once

// The program: the one model, its window and tray, the quit sequence, the signals and the session's logout
// that lead to it, the hand-over from a second launch, the registry of the program's own windows and the local
// Escape filter. Created once by main on the Qt main thread, after the QApplication.

#include "app/model/AppModel.h"
#include "app/ui/WorkspaceView.h"

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;

namespace Keyloom {

class AppDelegate;
class InstanceChannel;
class MenuBarView;
class QtFilePanels;
class QtShell;

// Watches every top-level window the program shows (dialogs, menus, tooltips) so that screen captures can keep
// them out, and turns Escape in any of them into a stop while the model is busy.
class WindowWatcher final : public QObject
{
    Q_OBJECT

public:
    explicit WindowWatcher(AppModel* model, QObject* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void track(QWidget* window);
    QPointer<AppModel> m_model;
};

class KeyloomApp final : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // nullopt: the model's default data folder.
        std::optional<std::filesystem::path> dataDirectory;
        // Files from the command line: opened after start-up, or handed to the running copy.
        std::vector<std::filesystem::path> files;
    };

    explicit KeyloomApp(Options options, QObject* parent = nullptr);
    ~KeyloomApp() override;

    // Splits the command line: every argument is a file, taken as the bytes the system gave, except the
    // "-session ID" in front with which a session manager restarts the program (Qt writes that restart command).
    // Returns the arguments for Qt: argv[0], that pair if present, and a null pointer.
    static std::vector<char*> splitArguments(int argc, char** argv, Options& options);

    // Starts the program. Returns false when another copy took the hand-over: this one then ends at once.
    bool start();

    AppModel& model() { return *m_model; }
    WorkspaceView* window() const { return m_window; }
    MenuBarView* tray() const { return m_tray.get(); }
    AppDelegate& delegate() { return *m_delegate; }
    void showWindow();

private:
    void installSignalHandlers();
    void listenForLaunches(const QString& socket);
    void openFiles(const std::vector<std::filesystem::path>& files);

    Options m_options;
    std::shared_ptr<QtShell> m_shell;
    std::shared_ptr<QtFilePanels> m_panels;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<AppDelegate> m_delegate;
    QPointer<WorkspaceView> m_window;
    std::unique_ptr<MenuBarView> m_tray;
    std::unique_ptr<InstanceChannel> m_channel;
    std::unique_ptr<WindowWatcher> m_watcher;
    QSocketNotifier* m_signalNotifier = nullptr;
};

} // namespace Keyloom
