#include "app/ui/MenuBarView.h"

#include "app/ui/Commands.h"
#include "app/ui/QtShell.h"
#include "app/ui/Style.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace Keyloom {

MenuBarView::MenuBarView(AppModel& model, std::shared_ptr<QtShell> shell, QObject* parent)
    : QObject(parent), m_model(model), m_shell(std::move(shell)), m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_menu->setTitle(QStringLiteral("Keyloom"));
    Commands& commands = Commands::of(m_model);
    QAction* state = m_menu->addAction(QString());
    state->setEnabled(false);
    m_items[static_cast<int>(Item::State)] = state;
    const std::pair<Item, Command> shared[] = {{Item::Open, Command::TrayOpen},
                                               {Item::Record, Command::Record},
                                               {Item::Play, Command::PlayPause},
                                               {Item::Stop, Command::Stop},
                                               {Item::Quit, Command::TrayQuit}};
    for (const auto& [item, command] : shared) {
        if (item == Item::Record || item == Item::Quit) {
            m_menu->addSeparator();
        }
        m_items[static_cast<int>(item)] = commands.action(command);
        m_menu->addAction(commands.action(command));
    }
    connect(item(Item::Open), &QAction::triggered, this, &MenuBarView::openRequested);
    connect(item(Item::Quit), &QAction::triggered, this, &MenuBarView::quitRequested);

    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] {
        refresh();
        if (m_shell) {
            m_shell->setTrayMenuOpen(true);
        }
    });
    connect(m_menu.get(), &QMenu::aboutToHide, this, [this] {
        if (m_shell) {
            m_shell->setTrayMenuOpen(false);
        }
    });

    connect(&m_model, &AppModel::stateChanged, this, &MenuBarView::refresh);
    connect(&m_model, &AppModel::recordingChanged, this, &MenuBarView::refresh);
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
        // A left click opens the same menu: the icon is the way back to a hidden window, and a person new to the
        // program clicks it as they would a button.
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && !m_menu->isVisible()) {
                m_menu->popup(QCursor::pos());
            }
        });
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
    item(Item::State)->setText(QString::fromStdString(m_model.state()));
    const QString icon = recording ? QStringLiteral("record.circle.fill") : QStringLiteral("play.circle");
    if (icon != m_iconName) {
        m_iconName = icon;
        if (m_tray) {
            m_tray->setIcon(Style::traySymbol(icon, recording ? QColor(220, 30, 30) : QColor(60, 60, 66)));
        }
    }
}

} // namespace Keyloom
