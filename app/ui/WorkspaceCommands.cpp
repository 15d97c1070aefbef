// The menu bar and the toolbar of the workspace window, and their enable rules.

#include "app/ui/Style.h"
#include "app/ui/WorkspaceView.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

namespace Keyloom {

QAction* WorkspaceView::makeAction(Command command, const QString& text, const QKeySequence& shortcut)
{
    auto* action = new QAction(text, this);
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
    }
    m_actions[command] = action;
    return action;
}

QAction* WorkspaceView::action(Command command) const
{
    const auto found = m_actions.find(command);
    return found == m_actions.end() ? nullptr : found->second;
}

void WorkspaceView::buildMenus()
{
    // Shortcuts are set explicitly: some desktops (openbox among them) bind no standard key for Save As.
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(makeAction(Command::NewMacro, QStringLiteral("New Macro"), QKeySequence(Qt::CTRL | Qt::Key_N)));
    file->addAction(makeAction(Command::OpenMacro, QStringLiteral("Open Macro…"), QKeySequence(Qt::CTRL | Qt::Key_O)));
    file->addSeparator();
    file->addAction(makeAction(Command::Save, QStringLiteral("Save"), QKeySequence(Qt::CTRL | Qt::Key_S)));
    file->addAction(
        makeAction(Command::SaveAs, QStringLiteral("Save As…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)));
    file->addSeparator();
    file->addAction(makeAction(Command::Settings, QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma)));
    file->addSeparator();
    QAction* quit = makeAction(Command::Quit, QStringLiteral("Quit"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    file->addAction(quit);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    edit->addAction(makeAction(Command::Undo, QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z)));
    edit->addAction(makeAction(Command::Redo, QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)));

    QMenu* macro = menuBar()->addMenu(QStringLiteral("&Macro"));
    macro->addAction(makeAction(Command::Record, QStringLiteral("Record / Stop Recording")));
    macro->addAction(makeAction(Command::PlayPause, QStringLiteral("Play / Pause")));
    macro->addAction(makeAction(Command::Stop, QStringLiteral("Stop")));
    macro->addSeparator();
    macro->addAction(makeAction(Command::PlaybackOptions, QStringLiteral("Playback Options…")));
    macro->addAction(makeAction(Command::ExportPortable, QStringLiteral("Export Portable Folder…")));

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(makeAction(Command::Guide, QStringLiteral("Keyloom Guide")));

    connect(action(Command::NewMacro), &QAction::triggered, this, [this] { m_model.newMacro(); });
    connect(action(Command::OpenMacro), &QAction::triggered, this, [this] { m_model.openDialog(); });
    connect(action(Command::Save), &QAction::triggered, this, [this] { m_model.save(false); });
    connect(action(Command::SaveAs), &QAction::triggered, this, [this] { m_model.save(true); });
    connect(action(Command::Settings), &QAction::triggered, this, [this] {
        m_model.setPage(WorkspacePage::Settings);
        bringForwardIfShown();
    });
    connect(quit, &QAction::triggered, this, &WorkspaceView::quitRequested);
    connect(action(Command::Undo), &QAction::triggered, this, [this] { m_model.undo(); });
    connect(action(Command::Redo), &QAction::triggered, this, [this] { m_model.redo(); });
    connect(action(Command::Record), &QAction::triggered, this, [this] { m_model.toggleRecord(); });
    connect(action(Command::PlayPause), &QAction::triggered, this, [this] { m_model.playPause(); });
    connect(action(Command::Stop), &QAction::triggered, this, [this] { m_model.stop(AppModel::stoppedByUser); });
    connect(action(Command::PlaybackOptions), &QAction::triggered, this, [this] { m_model.setShowOptions(true); });
    connect(action(Command::ExportPortable), &QAction::triggered, this, [this] { m_model.exportPortable(); });
    connect(action(Command::Guide), &QAction::triggered, this, [this] {
        m_model.setPage(WorkspacePage::Guide);
        bringForwardIfShown();
    });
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

    struct Button
    {
        Command command;
        const char* symbol;
        const char* help;
    };
    const Button buttons[] = {
        {Command::ToolbarNew, "doc.badge.plus", "New macro (Ctrl+N)"},
        {Command::ToolbarOpen, "folder", "Open macro (Ctrl+O)"},
        {Command::ToolbarSave, "square.and.arrow.down", "Save macro (Ctrl+S)"},
        {Command::ToolbarInspector, "sidebar.right", "Show or hide action inspector"},
    };
    for (const Button& button : buttons) {
        QAction* item = makeAction(button.command, QString::fromUtf8(button.help));
        item->setIcon(Style::symbol(QString::fromLatin1(button.symbol)));
        item->setToolTip(QString::fromUtf8(button.help));
        m_toolbar->addAction(item);
    }
    connect(action(Command::ToolbarNew), &QAction::triggered, this, [this] { m_model.newMacro(); });
    connect(action(Command::ToolbarOpen), &QAction::triggered, this, [this] { m_model.openDialog(); });
    connect(action(Command::ToolbarSave), &QAction::triggered, this, [this] { m_model.save(false); });
    connect(action(Command::ToolbarInspector), &QAction::triggered, this, &WorkspaceView::toggleInspector);
}

void WorkspaceView::refreshCommands()
{
    const bool busy = m_model.busy();
    for (Command command : {Command::NewMacro, Command::OpenMacro, Command::Save, Command::SaveAs, Command::ToolbarNew,
                            Command::ToolbarOpen, Command::ToolbarSave}) {
        action(command)->setEnabled(!busy);
    }
    action(Command::Undo)->setEnabled(!busy && m_model.history().canUndo());
    action(Command::Redo)->setEnabled(!busy && m_model.history().canRedo());
    action(Command::ToolbarInspector)->setVisible(m_model.page() == WorkspacePage::Recorder);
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
