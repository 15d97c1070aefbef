#pragma once

// The program's one window: the fixed sidebar with the five pages, the main column (header, page, status line),
// the toolbar, the menu bar, and everything that floats over the window (the error alert and the sheets).
// It reads the model's published state, binds the page and the sheet flags, and calls the model's operations;
// its own state serves only the side inspector. Main thread only.
//
// Closing the window never quits: with a tray the window hides, without one it minimises, so the person can
// always get back to it.

#include "app/model/AppModel.h"
#include "app/ui/Commands.h"

#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <map>

class QAction;
class QLabel;
class QListWidget;
class QStackedWidget;
class QToolBar;

namespace Keyloom {

class AppShell;
class ElidedLabel;
class StateCapsule;
class StatusDot;

class WorkspaceView final : public QMainWindow
{
    Q_OBJECT

public:
    // The sheets the model's flags present.
    enum class Sheet { Options, Conversion, StepEditor };

    static constexpr int defaultWidth = 1260;
    static constexpr int defaultHeight = 820;
    static constexpr int minimumWidth = 860;
    static constexpr int minimumHeight = 600;
    static constexpr int sidebarWidth = 200;
    // The side inspector column shows from this content width on.
    static constexpr int inspectorBreakpoint = 1100;
    static constexpr int inspectorWidth = 260;

    WorkspaceView(AppModel& model, std::shared_ptr<AppShell> shell, QWidget* parent = nullptr);
    ~WorkspaceView() override;

    // The shared action of a command shown in the menus or the toolbar.
    QAction* action(Command command) const;
    // Whether a tray shows the program, so that closing the window may hide it.
    void setTrayAvailable(bool available) { m_trayAvailable = available; }

    // The side inspector's state.
    bool inspectorWanted() const { return m_inspector; }
    double availableWidth() const { return m_availableWidth; }
    bool inspectorColumnShown() const;
    QDialog* compactInspector() const { return m_compactSheet; }
    // The compact sheet's perform: keeps `command` and closes the sheet; the command runs once it has closed.
    void holdBack(std::function<void()> command);
    QMessageBox* alert() const { return m_alert; }
    QDialog* sheet(Sheet sheet) const;

    // Texts shown now, for the tests and the accessibility tree.
    QString headerEyebrow() const;
    QString headerTitle() const;
    QString headerSubtitle() const;
    const StateCapsule* stateCapsule() const { return m_capsule; }
    const StatusDot* statusDot() const { return m_dot; }
    QString statusText() const;

    // Brings the window back: shown, raised and active.
    void present();

signals:
    // File → Quit: the shell runs the quit sequence.
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void buildToolbar();
    QWidget* buildSidebar();
    QWidget* buildHeader();
    QWidget* buildStatusLine();
    QWidget* buildPages();
    // The content of a page other than the Recorder's.
    QWidget* buildPage(WorkspacePage page);
    // Builds a page's view the first time the page is shown.
    void ensurePage(WorkspacePage page);

    void refreshHeader();
    void refreshStatus();
    void refreshPage();
    void refreshError();
    void refreshSheet(Sheet sheet);
    void closeSheets();
    void applyInspectorRule();
    void toggleInspector();
    void openCompactInspector();
    void compactInspectorClosed();
    void bringForwardIfShown();

    AppModel& m_model;
    std::shared_ptr<AppShell> m_shell;
    std::map<Sheet, QPointer<QDialog>> m_sheets;
    bool m_trayAvailable = false;

    bool m_inspector = true;
    double m_availableWidth = defaultWidth;
    QPointer<QDialog> m_compactSheet;
    std::function<void()> m_inspectorAction;

    QListWidget* m_pageList = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_inspectorColumn = nullptr;
    QLabel* m_eyebrow = nullptr;
    ElidedLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    StateCapsule* m_capsule = nullptr;
    StatusDot* m_dot = nullptr;
    QLabel* m_status = nullptr;
    QToolBar* m_toolbar = nullptr;
    QPointer<QMessageBox> m_alert;
};

} // namespace Keyloom
