#include "app/ui/SettingsView.h"

#include "app/ui/PageWidgets.h"
#include "desktop/Hotkeys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Keyloom {

namespace {

QGroupBox* section(const QString& title, QVBoxLayout*& layout)
{
    auto* box = new QGroupBox(title);
    box->setObjectName(title);
    layout = new QVBoxLayout(box);
    layout->setContentsMargins(14, 12, 14, 14);
    layout->setSpacing(10);
    return box;
}

QCheckBox* checkBox(const QString& text)
{
    auto* result = new QCheckBox(text);
    result->setAccessibleName(text);
    return result;
}

} // namespace

const std::array<SettingsView::KeyChoice, 12>& SettingsView::shortcutKeyChoices()
{
    static const std::array<KeyChoice, 12> choices{{{"R", 15},
                                                    {"P", 35},
                                                    {"S", 1},
                                                    {"T", 17},
                                                    {"D", 2},
                                                    {"F", 3},
                                                    {"G", 5},
                                                    {"H", 4},
                                                    {"J", 38},
                                                    {"K", 40},
                                                    {"L", 37},
                                                    {"M", 46}}};
    return choices;
}

SettingsView::SettingsView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("settingsView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new Pages::ScrollPage(18, 24, 760);
    page->nameScrollBars(QStringLiteral("Settings"));
    outer->addWidget(page);
    page->column()->addWidget(buildPermissions());
    page->column()->addWidget(buildRecording());
    page->column()->addWidget(buildShortcuts());
    page->column()->addWidget(buildStartup());
    page->column()->addStretch(1);

    connect(&m_model, &AppModel::settingsChanged, this, &SettingsView::refreshFromSettings);
    connect(&m_model, &AppModel::busyChanged, this, &SettingsView::refreshBusy);
    connect(&m_model, &AppModel::permissionRevisionChanged, this, &SettingsView::onRevision);
    refreshFromSettings();
    refreshBusy();
}

QWidget* SettingsView::buildPermissions()
{
    QVBoxLayout* layout = nullptr;
    QGroupBox* box = section(QStringLiteral("Permissions"), layout);
    layout->addWidget(Style::secondaryLabel(
        QStringLiteral("Keyloom uses only the desktop capabilities of the actions you use. Your X11 session "
                       "provides them; this page shows which are available."),
        Style::TextStyle::Body));
    layout->addWidget(permissionRow(QStringLiteral("Input Monitoring"),
                                    QStringLiteral("Capture mouse and keyboard events outside this app. Needs "
                                                   "XInput 2.2 on the X server."),
                                    m_permissions[0]));
    layout->addWidget(permissionRow(QStringLiteral("Accessibility"),
                                    QStringLiteral("Play input events and find or focus other apps’ windows. "
                                                   "Needs the XTEST extension."),
                                    m_permissions[1]));
    layout->addWidget(permissionRow(QStringLiteral("Screen Recording"),
                                    QStringLiteral("Only needed for pixel waits, image matching and screenshots. "
                                                   "Needs a screen Keyloom can read."),
                                    m_permissions[2]));

    m_secureInput = new QWidget;
    m_secureInput->setObjectName(QStringLiteral("secureInputNotice"));
    auto* notice = new QHBoxLayout(m_secureInput);
    notice->setContentsMargins(0, 0, 0, 0);
    notice->setSpacing(8);
    const QString text = QStringLiteral(
        "A password prompt or screen lock holds the keyboard. Keyboard recording and playback are unavailable.");
    m_secureInput->setAccessibleName(text);
    notice->addWidget(Style::symbolLabel(QStringLiteral("lock.fill"), Style::warning(palette()), 16), 0, Qt::AlignTop);
    QLabel* noticeText = Style::label(text, Style::TextStyle::Body, true);
    Style::setTextColour(noticeText, Style::warning(palette()));
    notice->addWidget(noticeText, 1);
    m_secureInput->hide();
    layout->addWidget(m_secureInput);
    return box;
}

QWidget* SettingsView::permissionRow(const QString& title, const QString& detail, PermissionRow& row)
{
    auto* widget = new QWidget;
    widget->setObjectName(title);
    widget->setAccessibleName(title);
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 5, 0, 5);
    layout->setSpacing(14);
    row.icon = new QLabel;
    row.icon->setFixedSize(20, 20);
    layout->addWidget(row.icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(Style::label(title, Style::TextStyle::Headline));
    texts->addWidget(Style::secondaryLabel(detail, Style::TextStyle::Caption));
    layout->addLayout(texts, 1);
    // Nothing can grant a capability of the X session: the button looks again, once the person has changed
    // the session (another X server, a restarted compositor).
    row.check = new QPushButton(QStringLiteral("Check again"));
    row.check->setAccessibleName(QStringLiteral("Check again: ") + title);
    connect(row.check, &QPushButton::clicked, this, &SettingsView::probe);
    layout->addWidget(row.check, 0, Qt::AlignVCenter);
    return widget;
}

void SettingsView::setPermission(PermissionRow& row, bool granted)
{
    const QString name = granted ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle.dashed");
    row.icon->setObjectName(name);
    row.icon->setAccessibleName(granted ? QStringLiteral("Available") : QStringLiteral("Not available"));
    row.icon->setPixmap(Style::symbol(name, granted ? Style::success(palette()) : Style::warning(palette()), true)
                            .pixmap(QSize(20, 20), devicePixelRatioF()));
    row.check->setVisible(!granted);
}

QWidget* SettingsView::buildRecording()
{
    QVBoxLayout* layout = nullptr;
    QGroupBox* box = section(QStringLiteral("Recording"), layout);
    m_keyboard = checkBox(QStringLiteral("Record keyboard input"));
    connect(m_keyboard, &QCheckBox::toggled, this,
            [this](bool on) { edit([this, on] { m_model.setRecordKeyboard(on); }); });
    m_moves = checkBox(QStringLiteral("Record mouse movements"));
    connect(m_moves, &QCheckBox::toggled, this, [this](bool on) { edit([this, on] { m_model.setRecordMoves(on); }); });
    layout->addWidget(m_keyboard);
    layout->addWidget(m_moves);

    auto* stepper = new QHBoxLayout;
    stepper->setSpacing(6);
    m_countdown = Style::label({}, Style::TextStyle::Body);
    m_countdown->setObjectName(QStringLiteral("countdown"));
    m_countdownDown = new QToolButton;
    m_countdownDown->setText(QStringLiteral("−"));
    m_countdownDown->setAccessibleName(QStringLiteral("Decrement"));
    m_countdownUp = new QToolButton;
    m_countdownUp->setText(QStringLiteral("+"));
    m_countdownUp->setAccessibleName(QStringLiteral("Increment"));
    connect(m_countdownDown, &QToolButton::clicked, this, [this] { stepCountdown(-1); });
    connect(m_countdownUp, &QToolButton::clicked, this, [this] { stepCountdown(1); });
    stepper->addWidget(m_countdown);
    stepper->addStretch(1);
    stepper->addWidget(m_countdownDown);
    stepper->addWidget(m_countdownUp);
    layout->addLayout(stepper);

    m_hide = checkBox(QStringLiteral("Hide this app while recording or playing"));
    connect(m_hide, &QCheckBox::toggled, this,
            [this](bool on) { edit([this, on] { m_model.setHideWhileRunning(on); }); });
    layout->addWidget(m_hide);
    layout->addWidget(Style::secondaryLabel(
        QStringLiteral("Recordings exclude this app and injected events. Keyboard recordings may contain sensitive "
                       "text. Review your macro before sharing it."),
        Style::TextStyle::Caption));
    return box;
}

QWidget* SettingsView::buildShortcuts()
{
    QVBoxLayout* layout = nullptr;
    QGroupBox* box = section(QStringLiteral("Global shortcuts"), layout);
    layout->addWidget(Style::secondaryLabel(QStringLiteral("Ctrl+Alt is used for all three shortcuts. The emergency "
                                                           "shortcut %1 is always reserved.")
                                                .arg(QString::fromStdString(Hotkeys::emergencyStopText())),
                                            Style::TextStyle::Caption));
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    const std::pair<const char*, Shortcut AppSettings::*> pickers[] = {
        {"Record", &AppSettings::recordShortcut},
        {"Play / pause", &AppSettings::playShortcut},
        {"Stop", &AppSettings::stopShortcut},
    };
    for (const auto& [action, field] : pickers) {
        const QString text = QString::fromUtf8(action) + QStringLiteral("  Ctrl+Alt+");
        QComboBox* picker = shortcutPicker(text, field);
        form->addRow(Style::label(text), picker);
    }
    layout->addLayout(form);

    m_apply = new QPushButton(QStringLiteral("Apply shortcuts and save settings"));
    m_apply->setAccessibleName(m_apply->text());
    connect(m_apply, &QPushButton::clicked, this, [this] { m_model.applyShortcuts(); });
    layout->addWidget(m_apply, 0, Qt::AlignLeft);
    layout->addWidget(Style::secondaryLabel(QStringLiteral("Escape also stops while the app can receive keyboard "
                                                           "events. Use the emergency shortcut if Input Monitoring "
                                                           "is unavailable."),
                                            Style::TextStyle::Caption));
    return box;
}

QComboBox* SettingsView::shortcutPicker(const QString& action, Shortcut AppSettings::*field)
{
    auto* picker = new QComboBox;
    picker->setAccessibleName(action);
    for (const KeyChoice& choice : shortcutKeyChoices()) {
        picker->addItem(QString::fromUtf8(choice.letter), QVariant::fromValue(choice.keyCode));
    }
    connect(picker, &QComboBox::activated, this, [this, picker, field](int index) {
        const auto keyCode = picker->itemData(index).value<std::uint32_t>();
        // Only the key: the stored modifiers stay as they are.
        edit([&] { m_model.setShortcutKey(field, keyCode); });
    });
    m_pickers.emplace_back(picker, field);
    return picker;
}

QWidget* SettingsView::buildStartup()
{
    QVBoxLayout* layout = nullptr;
    QGroupBox* box = section(QStringLiteral("Startup and local data"), layout);
    m_login = checkBox(QStringLiteral("Open Keyloom at login"));
    connect(m_login, &QCheckBox::clicked, this, [this](bool on) {
        m_model.toggleLogin(on);
        // The switch shows the file's state once the model is done: a removal runs on a later turn.
        QMetaObject::invokeMethod(
            this, [this] { m_login->setChecked(m_model.loginEnabled()); }, Qt::QueuedConnection);
    });
    layout->addWidget(m_login);
    auto* folder = new QPushButton(QStringLiteral("Show local library and recovery folder"));
    folder->setAccessibleName(folder->text());
    connect(folder, &QPushButton::clicked, this, [this] { m_model.showDataFolder(); });
    layout->addWidget(folder, 0, Qt::AlignLeft);
    layout->addWidget(Style::secondaryLabel(
        QStringLiteral("Macros are readable local JSON files. Automatic updates are not enabled in this build."),
        Style::TextStyle::Caption));
    return box;
}

void SettingsView::edit(const std::function<void()>& change)
{
    // The controls' own signals while refreshFromSettings sets them are no edits.
    if (!m_refreshing) {
        change();
    }
}

void SettingsView::stepCountdown(int delta)
{
    edit([this, delta] { m_model.stepCountdown(delta); });
}

void SettingsView::refreshFromSettings()
{
    m_refreshing = true;
    const AppSettings& settings = m_model.settings();
    m_keyboard->setChecked(settings.keyboard);
    m_moves->setChecked(settings.moves);
    m_hide->setChecked(settings.hideWhileRunning);
    // A value from the file outside the range shows as it is; the stepper brings it back into range.
    const std::int64_t countdown = settings.recordCountdown;
    m_countdown->setText(QStringLiteral("Recording countdown: %1 seconds").arg(countdown));
    m_countdown->setAccessibleName(m_countdown->text());
    m_countdownDown->setProperty("atLimit", countdown <= minCountdown);
    m_countdownUp->setProperty("atLimit", countdown >= maxCountdown);
    for (const auto& [picker, field] : m_pickers) {
        // A key outside the twelve letters shows no letter until one is chosen.
        picker->setCurrentIndex(picker->findData(QVariant::fromValue((settings.*field).keyCode)));
    }
    m_refreshing = false;
    refreshBusy();
}

void SettingsView::refreshBusy()
{
    const bool idle = !m_model.busy();
    const std::int64_t countdown = m_model.settings().recordCountdown;
    m_keyboard->setEnabled(idle);
    m_moves->setEnabled(idle);
    m_hide->setEnabled(idle);
    m_countdown->setEnabled(idle);
    m_countdownDown->setEnabled(idle && countdown > minCountdown);
    m_countdownUp->setEnabled(idle && countdown < maxCountdown);
    for (const auto& entry : m_pickers) {
        entry.first->setEnabled(idle);
    }
    m_apply->setEnabled(idle);
}

void SettingsView::probe()
{
    ++m_probes;
    m_lastProbe.start();
    const PermissionSnapshot permissions = m_model.permissions();
    setPermission(m_permissions[0], permissions.inputMonitoring);
    setPermission(m_permissions[1], permissions.accessibility);
    setPermission(m_permissions[2], permissions.screenRecording);
    m_secureInput->setVisible(permissions.secureInput);
    m_login->setChecked(m_model.loginEnabled());
}

void SettingsView::onRevision()
{
    if (!isVisible()) {
        return;
    }
    if (!m_lastProbe.isValid() || m_lastProbe.elapsed() >= 900) {
        probe();
    }
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_watching) {
        m_watching = true;
        m_model.watchPermissions(true);
    }
    m_model.setSettingsPageShown(true);
    if (!m_lastProbe.isValid() || m_lastProbe.elapsed() >= 900) {
        probe();
    }
}

void SettingsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_watching) {
        m_watching = false;
        m_model.watchPermissions(false);
    }
    // The model writes what the switches and pickers changed once the page is left.
    m_model.setSettingsPageShown(false);
}

} // namespace Keyloom
