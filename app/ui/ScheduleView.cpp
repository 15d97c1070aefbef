#include "app/ui/ScheduleView.h"

#include "app/ui/PageWidgets.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace Keyloom {

using Pages::qt;

namespace {

QDateTime toDateTime(std::chrono::system_clock::time_point time)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms);
}

std::chrono::system_clock::time_point toTimePoint(const QDateTime& time)
{
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

// The person's short date and time format, down to the minute (some locales' short time carries seconds).
QString shortFormat()
{
    QString format =
        QLocale().dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + QLocale().timeFormat(QLocale::ShortFormat);
    format.remove(QStringLiteral(":ss")).remove(QStringLiteral(".ss"));
    return format;
}

} // namespace

ScheduleView::ScheduleView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("scheduleView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new Pages::ScrollPage(22, 24, 860);
    page->nameScrollBars(QStringLiteral("Schedules"));
    outer->addWidget(page);
    QVBoxLayout* column = page->column();

    auto* info = new QGroupBox;
    info->setObjectName(QStringLiteral("scheduleInfo"));
    auto* infoColumn = new QVBoxLayout(info);
    infoColumn->setContentsMargins(12, 12, 12, 12);
    infoColumn->setSpacing(14);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    const QFont headline = Style::font(Style::TextStyle::Headline);
    heading->addWidget(Style::symbolLabel(QStringLiteral("desktopcomputer"), palette().color(QPalette::WindowText),
                                          QFontMetrics(headline).height()));
    heading->addWidget(
        Style::label(QStringLiteral("An available desktop, at the right time"), Style::TextStyle::Headline, true), 1);
    infoColumn->addLayout(heading);
    infoColumn->addWidget(Style::secondaryLabel(
        QStringLiteral("Keep Keyloom running in your logged-in, unlocked session. Closing the window keeps the app "
                       "running. Quitting stops scheduling; launch at login is optional in Settings. Runs more than "
                       "one minute late are skipped, and overlapping runs are never queued."),
        Style::TextStyle::Body));
    m_session = new QCheckBox(QStringLiteral("Allow scheduled runs in this session"));
    m_session->setAccessibleName(m_session->text());
    connect(m_session, &QCheckBox::toggled, this, [this](bool on) { m_model.setScheduleSessionReady(on); });
    infoColumn->addWidget(m_session);
    infoColumn->addWidget(Style::secondaryLabel(QStringLiteral("Sleep, screen lock, and user switching turn this "
                                                               "off. Enable it again when you return to your "
                                                               "desktop."),
                                                Style::TextStyle::Caption));
    column->addWidget(info);

    auto* formBox = new QGroupBox(QStringLiteral("Schedule the current saved macro"));
    formBox->setObjectName(QStringLiteral("scheduleForm"));
    auto* form = new QFormLayout(formBox);
    form->setContentsMargins(12, 12, 12, 12);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    m_name = new QLineEdit;
    m_name->setAccessibleName(QStringLiteral("Name"));
    form->addRow(Style::label(QStringLiteral("Name")), m_name);
    m_when = new QDateTimeEdit;
    m_when->setAccessibleName(QStringLiteral("First run"));
    m_when->setCalendarPopup(true);
    m_when->setDisplayFormat(shortFormat());
    form->addRow(Style::label(QStringLiteral("First run")), m_when);
    m_daily = new QCheckBox(QStringLiteral("Repeat every day at this local time"));
    m_daily->setAccessibleName(m_daily->text());
    form->addRow(QString(), m_daily);
    m_create = new QPushButton(QStringLiteral("Create schedule"));
    m_create->setAccessibleName(m_create->text());
    m_create->setDefault(true);
    Style::prominent(m_create);
    connect(m_create, &QPushButton::clicked, this, &ScheduleView::create);
    form->addRow(QString(), m_create);
    column->addWidget(formBox);

    column->addWidget(Style::label(QStringLiteral("Saved schedules"), Style::TextStyle::Headline));
    m_empty =
        Style::secondaryLabel(QStringLiteral("Your scheduled routines will appear here."), Style::TextStyle::Body);
    column->addWidget(m_empty);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(8);
    column->addLayout(m_rows);
    m_more = new QPushButton;
    // Shown only once a list leaves rows out: an empty list at the start changes nothing that refreshList sees.
    m_more->hide();
    connect(m_more, &QPushButton::clicked, this, &ScheduleView::showMore);
    column->addWidget(m_more, 0, Qt::AlignLeft);
    column->addStretch(1);
    // Scrolling to within a screen of the end makes the next batch.
    m_scroll = page->verticalScrollBar();
    connect(m_scroll, &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_more->isHidden() && value >= m_scroll->maximum() - m_scroll->pageStep()) {
            showMore();
        }
    });

    connect(&m_model, &AppModel::scheduleSessionReadyChanged, this, &ScheduleView::refreshSession);
    connect(&m_model, &AppModel::settingsChanged, this, &ScheduleView::refreshList);
    connect(&m_model, &AppModel::busyChanged, this, [this] { m_create->setEnabled(!m_model.busy()); });
    m_create->setEnabled(!m_model.busy());
    resetForm();
    refreshSession();
    refreshList();
}

void ScheduleView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Coming back to the page starts the form afresh; switching windows does not.
    if (!event->spontaneous()) {
        resetForm();
    }
}

void ScheduleView::resetForm()
{
    const QDateTime now = toDateTime(m_model.now());
    m_name->clear();
    m_when->setMinimumDateTime(now);
    m_when->setDateTime(now.addSecs(3600));
    m_daily->setChecked(false);
}

void ScheduleView::create()
{
    // Whole minutes, as the field shows them.
    QDateTime when = m_when->dateTime();
    when.setTime(QTime(when.time().hour(), when.time().minute()));
    m_model.addSchedule(m_name->text().toStdString(), toTimePoint(when), m_daily->isChecked());
}

void ScheduleView::refreshSession()
{
    const QSignalBlocker blocker(m_session);
    m_session->setChecked(m_model.scheduleSessionReady());
}

QString ScheduleView::whenText(const MacroSchedule& schedule)
{
    if (!schedule.enabled) {
        return QStringLiteral("Disabled");
    }
    const auto ms = static_cast<qint64>((schedule.nextRun + referenceEpochOffset) * 1000.0);
    const QString next = QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms), shortFormat());
    return next + QStringLiteral(" · ") + (schedule.daily ? QStringLiteral("Daily") : QStringLiteral("Once"));
}

void ScheduleView::refreshList()
{
    const std::vector<MacroSchedule>& schedules = m_model.settings().schedules;
    const std::size_t wanted = std::min(schedules.size(), m_rowLimit);
    if (schedules == m_shown && m_rows->count() == static_cast<int>(wanted)) {
        return;
    }
    m_shown = schedules;
    Pages::clearLayout(m_rows);
    m_empty->setVisible(schedules.empty());
    appendRows(0, wanted);
    updateMore();
}

void ScheduleView::showMore()
{
    m_rowLimit += rowBatch;
    appendRows(static_cast<std::size_t>(m_rows->count()), std::min(m_shown.size(), m_rowLimit));
    updateMore();
}

void ScheduleView::appendRows(std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) {
        QWidget* row = scheduleRow(m_shown[i]);
        m_rows->addWidget(row);
        row->show();
    }
}

void ScheduleView::updateMore()
{
    const std::size_t hidden = m_shown.size() - static_cast<std::size_t>(m_rows->count());
    m_more->setHidden(hidden == 0);
    m_more->setText(QStringLiteral("Show more (%1 not shown)").arg(QLocale().toString(qulonglong(hidden))));
    m_more->setAccessibleName(QStringLiteral("Show more schedules"));
}

QWidget* ScheduleView::scheduleRow(const MacroSchedule& schedule)
{
    auto* row = new Pages::TintedRow;
    row->setObjectName(QStringLiteral("scheduleRow"));
    row->setAccessibleName(Pages::shown(schedule.name));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    const int iconSide = QFontMetrics(Style::font(Style::TextStyle::Title2)).height();
    layout->addWidget(Style::symbolLabel(QStringLiteral("calendar"), Style::accent(palette()), iconSide), 0,
                      Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    QLabel* name = Style::label(Pages::shown(schedule.name), Style::TextStyle::Headline, true);
    name->setObjectName(QStringLiteral("scheduleName"));
    texts->addWidget(name);
    QLabel* when = Style::label(whenText(schedule), Style::TextStyle::Subheadline, true);
    when->setObjectName(QStringLiteral("scheduleWhen"));
    texts->addWidget(when);
    texts->addWidget(new Pages::PathLabel(Pages::shown(schedule.path)));
    QLabel* result = Style::secondaryLabel(Pages::shown(schedule.lastResult), Style::TextStyle::Caption);
    result->setObjectName(QStringLiteral("scheduleResult"));
    texts->addWidget(result);
    layout->addLayout(texts, 1);

    const Uuid id = schedule.id;
    auto* toggleButton = new QPushButton(schedule.enabled ? QStringLiteral("Disable") : QStringLiteral("Enable"));
    toggleButton->setAccessibleName(toggleButton->text());
    connect(toggleButton, &QPushButton::clicked, this, [this, id] { toggle(id); });
    layout->addWidget(toggleButton, 0, Qt::AlignTop);
    auto* removeButton = new QPushButton(QStringLiteral("Remove"));
    removeButton->setAccessibleName(removeButton->text());
    // The destructive role; disabled, it greys like any other button.
    QPalette palette = removeButton->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::ButtonText, Style::destructive(palette));
    }
    removeButton->setPalette(palette);
    connect(removeButton, &QPushButton::clicked, this, [this, id] { remove(id); });
    layout->addWidget(removeButton, 0, Qt::AlignTop);
    return row;
}

void ScheduleView::toggle(const Uuid& id)
{
    m_model.toggleSchedule(id);
}

void ScheduleView::remove(const Uuid& id)
{
    m_model.removeSchedule(id);
}

} // namespace Keyloom
