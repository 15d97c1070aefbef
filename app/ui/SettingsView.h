#pragma once

// The Settings page: the three desktop capabilities with their state, the recording options, the three global
// shortcuts, launch at login and the data folder. Switches, the stepper and the pickers edit the model's
// settings in memory; leaving the page saves them, and so does the page about once a minute while shown.
//
// On X11 the three permissions are capabilities of the session (XTEST, XInput 2.2, reading the root window):
// nothing can grant them, so a missing one offers "Check again" and no settings pane. They and the Secure Input
// state are probed while the page is shown, at most once a second. Main thread only.

#include "app/model/AppModel.h"
#include "core/Limits.h"

#include <QElapsedTimer>
#include <QWidget>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

namespace Keyloom {

class SettingsView final : public QWidget
{
    Q_OBJECT

public:
    // The letters the shortcut pickers offer, with their key codes.
    struct KeyChoice
    {
        const char* letter;
        std::uint32_t keyCode;
    };
    static const std::array<KeyChoice, 12>& shortcutKeyChoices();
    static constexpr std::int64_t minCountdown = Limits::minRecordCountdown;
    static constexpr std::int64_t maxCountdown = Limits::maxRecordCountdown;

    explicit SettingsView(AppModel& model, QWidget* parent = nullptr);

    // Probes the capabilities and Secure Input now (the page does it on show and on the model's second tick).
    void probe();
    int probeCount() const { return m_probes; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct PermissionRow
    {
        QLabel* icon = nullptr;
        QPushButton* check = nullptr;
    };

    QWidget* buildPermissions();
    QWidget* buildRecording();
    QWidget* buildShortcuts();
    QWidget* buildStartup();
    QWidget* permissionRow(const QString& title, const QString& detail, PermissionRow& row);
    QComboBox* shortcutPicker(const QString& action, Shortcut AppSettings::*field);
    void setPermission(PermissionRow& row, bool granted);
    void refreshFromSettings();
    void refreshBusy();
    void stepCountdown(int delta);
    void edit(const std::function<void()>& change);
    void onRevision();

    AppModel& m_model;
    std::array<PermissionRow, 3> m_permissions;
    QWidget* m_secureInput = nullptr;
    QCheckBox* m_keyboard = nullptr;
    QCheckBox* m_moves = nullptr;
    QLabel* m_countdown = nullptr;
    QToolButton* m_countdownDown = nullptr;
    QToolButton* m_countdownUp = nullptr;
    QCheckBox* m_hide = nullptr;
    std::vector<std::pair<QComboBox*, Shortcut AppSettings::*>> m_pickers;
    QPushButton* m_apply = nullptr;
    QCheckBox* m_login = nullptr;
    QElapsedTimer m_lastProbe;
    // Whether this page holds the model's permission watch (from its showing to its hiding).
    bool m_watching = false;
    int m_probes = 0;
    bool m_refreshing = false;
};

} // namespace Keyloom
