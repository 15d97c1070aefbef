#include "app/ui/MenuBarView.h"

#include "app/ui/QtShell.h"
#include "app/ui/Style.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

namespace Keyloom {

MenuBarView::MenuBarView(AppModel& model, std::shared_ptr<QtShell> shell, QObject* parent)
    : QObject(parent), m_model(model), m_shell(std::move(shell)), m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_menu->setTitle(QStringLiteral("Keyloom"));
    auto add = [this](Item item, const QString& text) {
        QAction* action = m_menu->addAction(text);
        m_items[static_cast<int>(item)] = action;
        return action;
    };
    add(Item::State, QString())->setEnabled(false);
    add(Item::Open, QStringLiteral("Open Keyloom"));
    m_menu->addSeparator();
    add(Item::Record, QStringLiteral("Record"));
    add(Item::Play, QStringLiteral("Play"));
    add(Item::Stop, QStringLiteral("Stop"));
    m_menu->addSeparator();
    QAction* quit = add(Item::Quit, QStringLiteral("Quit Keyloom"));
    // Shown as a reminder; the window's File → Quit owns the key itself.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WidgetShortcut);

    connect(item(Item::Open), &QAction::triggered, this, &MenuBarView::openRequested);
    connect(item(Item::Record), &QAction::triggered, this, [this] { m_model.toggleRecord(); });
    connect(item(Item::Play), &QAction::triggered, this, [this] { m_model.playPause(); });
    connect(item(Item::Stop), &QAction::triggered, this, [this] { m_model.stop(AppModel::stoppedByUser); });
    connect(quit, &QAction::triggered, this, &MenuBarView::quitRequested);

    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] {
        refresh();
        if (m_shell) {
            m_shell->setTrayMenuOpen(true);
        }
        m_model.updateExclusions();
    });
    connect(m_menu.get(), &QMenu::aboutToHide, this, [this] {
        if (m_shell) {
            m_shell->setTrayMenuOpen(false);
        }
        m_model.updateExclusions();
    });

    for (auto signal :
         {&AppModel::stateChanged, &AppModel::recordingChanged, &AppModel::playingChanged, &AppModel::pausedChanged,
          &AppModel::workingChanged, &AppModel::busyChanged, &AppModel::documentReset}) {
        connect(&m_model, signal, this, &MenuBarView::refresh);
    }
    for (auto signal : {&AppModel::stepsInserted, &AppModel::stepsRemoved}) {
        connect(&m_model, signal, this, &MenuBarView::refresh);
    }
    refresh();
}

MenuBarView::~MenuBarView()
{
    if (m_tray) {
        m_tray->hide();
    }
}

bool MenuBarView::show()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return false;
    }
    if (!m_tray) {
        m_tray = new QSystemTrayIcon(this);
        m_tray->setToolTip(QStringLiteral("Keyloom"));
        m_tray->setContextMenu(m_menu.get());
        if (m_shell) {
            m_shell->setTrayIcon(m_tray);
        }
        m_iconName.clear();
        refresh();
    }
    m_tray->show();
    return true;
}

QAction* MenuBarView::item(Item which) const
{
    return m_items[static_cast<int>(which)];
}

void MenuBarView::refresh()
{
    const bool recording = m_model.recording();
    const bool playing = m_model.playing();
    const bool working = m_model.working();
    const bool empty = m_model.document().steps.empty();

    item(Item::State)->setText(QString::fromStdString(m_model.state()));
    QAction* record = item(Item::Record);
    record->setText(recording ? QStringLiteral("Finish Recording") : QStringLiteral("Record"));
    record->setEnabled(!playing && !working);
    QAction* play = item(Item::Play);
    play->setText(playing ? (m_model.paused() ? QStringLiteral("Resume") : QStringLiteral("Pause"))
                          : QStringLiteral("Play"));
    play->setEnabled(!recording && !working && !empty);
    item(Item::Stop)->setEnabled(m_model.busy());

    const QString icon = recording ? QStringLiteral("record.circle.fill") : QStringLiteral("play.circle");
    if (icon != m_iconName) {
        m_iconName = icon;
        if (m_tray) {
            m_tray->setIcon(Style::traySymbol(icon, recording ? QColor(220, 30, 30) : QColor(60, 60, 66)));
        }
    }
}

} // namespace Keyloom
