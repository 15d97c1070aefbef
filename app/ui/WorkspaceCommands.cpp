// The menu bar and the toolbar of the workspace window: where each shared command shows.

#include "app/ui/Commands.h"
#include "app/ui/WorkspaceView.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

namespace Keyloom {

QAction* WorkspaceView::action(Command command) const
{
    return Commands::of(m_model).action(command);
}

void WorkspaceView::buildMenus()
{
    const auto add = [this](QMenu* menu, std::initializer_list<Command> commands) {
        for (Command command : commands) {
            menu->addAction(action(command));
        }
    };
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    add(file, {Command::NewMacro, Command::OpenMacro});
    file->addSeparator();
    add(file, {Command::Save, Command::SaveAs});
    file->addSeparator();
    add(file, {Command::Settings});
    file->addSeparator();
    action(Command::Quit)->setMenuRole(QAction::QuitRole);
    add(file, {Command::Quit});

    add(menuBar()->addMenu(QStringLiteral("&Edit")), {Command::Undo, Command::Redo});

    QMenu* macro = menuBar()->addMenu(QStringLiteral("&Macro"));
    add(macro, {Command::MacroRecord, Command::MacroPlayPause, Command::MacroStop});
    macro->addSeparator();
    add(macro, {Command::MacroPlaybackOptions, Command::MacroExportPortable});

    add(menuBar()->addMenu(QStringLiteral("&Help")), {Command::Guide});

    // What the model cannot do: bring the window forward, quit.
    connect(action(Command::Settings), &QAction::triggered, this, &WorkspaceView::bringForwardIfShown);
    connect(action(Command::Guide), &QAction::triggered, this, &WorkspaceView::bringForwardIfShown);
    connect(action(Command::Quit), &QAction::triggered, this, &WorkspaceView::quitRequested);
}

void WorkspaceView::buildToolbar()
{
    m_toolbar = addToolBar(QStringLiteral("Toolbar"));
    m_toolbar->setObjectName(QStringLiteral("toolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolbar->setIconSize(QSize(20, 20));
    m_toolbar->toggleViewAction()->setVisible(false);
    setContextMenuPolicy(Qt::NoContextMenu);

    for (Command command : {Command::NewMacro, Command::OpenMacro, Command::Save, Command::ToggleInspector}) {
        QAction* item = action(command);
        m_toolbar->addAction(item);
        // Named by the help text, as the tooltip reads.
        m_toolbar->widgetForAction(item)->setAccessibleName(item->toolTip());
    }
    connect(action(Command::ToggleInspector), &QAction::triggered, this, &WorkspaceView::toggleInspector);
}

void WorkspaceView::toggleInspector()
{
    if (m_availableWidth < inspectorBreakpoint) {
        openCompactInspector();
        return;
    }
    m_inspector = !m_inspector;
    applyInspectorRule();
}

} // namespace Keyloom
