#pragma once

// The tray icon and its menu: what the program is doing, Record, Play/Pause/Resume, Stop, a way back to the
// window and Quit, for when the window is closed or behind other programs. The commands are the shared ones
// (Commands), whose labels and enable rules follow the model's published state; the state line and the icon
// follow it here. A left click on the icon opens the menu as a right click does. While the menu is open the
// program counts as frontmost, so clicks on it are never recorded. Main thread only.

#include "app/model/AppModel.h"

#include <QObject>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace Keyloom {

class QtShell;

class MenuBarView final : public QObject
{
    Q_OBJECT

public:
    enum class Item { State, Open, Record, Play, Stop, Quit };

    MenuBarView(AppModel& model, std::shared_ptr<QtShell> shell, QObject* parent = nullptr);
    ~MenuBarView() override;

    // Shows the icon when a tray host exists; returns whether it does.
    bool show();
    // The state line is the tray's own; the other items are the shared commands' actions.
    QAction* item(Item item) const;
    QMenu* menu() const { return m_menu.get(); }
    QSystemTrayIcon* tray() const { return m_tray; }
    // The symbol the icon shows now ("record.circle.fill" or "play.circle").
    QString iconName() const { return m_iconName; }
    void refresh();

signals:
    void openRequested();
    void quitRequested();

private:
    AppModel& m_model;
    std::shared_ptr<QtShell> m_shell;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_tray = nullptr;
    QAction* m_items[6] = {};
    QString m_iconName;
};

} // namespace Keyloom
