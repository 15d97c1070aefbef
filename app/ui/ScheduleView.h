#pragma once

// The Schedules page: when scheduled runs happen, the switch that allows them in this session, a form that
// schedules the current saved macro, and the saved schedules with their next run, file and last result, each
// with Enable/Disable and Remove. The form's three fields are the page's own and start afresh each time the page
// is shown; everything else is the model's. Row buttons change only the settings and work while busy. Rows are
// made a batch at a time, more as the person scrolls to the end or presses "Show more": a settings file may hold
// a hundred thousand schedules, and a row of widgets each would hold the main thread for half a minute.
// Main thread only.

#include "app/model/AppModel.h"

#include <QWidget>

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QVBoxLayout;

namespace Keyloom {

class ScheduleView final : public QWidget
{
    Q_OBJECT

public:
    explicit ScheduleView(AppModel& model, QWidget* parent = nullptr);

    // The text of a row's second line: next run, " · " and Daily or Once; or "Disabled".
    static QString whenText(const MacroSchedule& schedule);

    QLineEdit* nameField() const { return m_name; }
    QDateTimeEdit* whenField() const { return m_when; }
    QCheckBox* dailyField() const { return m_daily; }
    QPushButton* createButton() const { return m_create; }
    QPushButton* moreButton() const { return m_more; }

    // Rows made at first, and added by each "Show more".
    static constexpr std::size_t rowBatch = 100;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void resetForm();
    void create();
    void refreshSession();
    void refreshList();
    void showMore();
    void appendRows(std::size_t from, std::size_t to);
    void updateMore();
    QWidget* scheduleRow(const MacroSchedule& schedule);
    void toggle(const Uuid& id);
    void remove(const Uuid& id);

    AppModel& m_model;
    QCheckBox* m_session = nullptr;
    QLineEdit* m_name = nullptr;
    QDateTimeEdit* m_when = nullptr;
    QCheckBox* m_daily = nullptr;
    QPushButton* m_create = nullptr;
    QLabel* m_empty = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QPushButton* m_more = nullptr;
    QScrollBar* m_scroll = nullptr;
    // How many rows are made at most; grows by rowBatch.
    std::size_t m_rowLimit = rowBatch;
    // What the rows show now, so the runner's once-a-second updates rebuild only when something changed.
    std::vector<MacroSchedule> m_shown;
};

} // namespace Keyloom
