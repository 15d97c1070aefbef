#pragma once

// The Recorder page: the recovery and conversion banners, the transport bar, the action timeline (its header
// with Undo, Redo, the options menu and "Add action", then the step table with the empty panel over it) and
// the activity log. It keeps no state of its own: its buttons and menu entries show the shared commands
// (Commands), which label and enable them from the model's flags; every refusal is the model's.
// Main thread only.

#include "app/model/AppModel.h"

#include <QWidget>

class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;
class QTableView;
class QToolButton;

namespace Keyloom {

class Commands;
class StepTableModel;
enum class Command;

class RecorderPage final : public QWidget
{
    Q_OBJECT

public:
    explicit RecorderPage(AppModel& model, QWidget* parent = nullptr);

    // The parts, for the tests and the accessibility tree.
    QWidget* recoveryBanner() const { return m_recoveryBanner; }
    QWidget* conversionBanner() const { return m_conversionBanner; }
    QPushButton* recordButton() const { return m_record; }
    QPushButton* playButton() const { return m_play; }
    QPushButton* stopButton() const { return m_stop; }
    QPushButton* saveButton() const { return m_save; }
    QLabel* actionCount() const { return m_count; }
    QToolButton* undoButton() const { return m_undo; }
    QToolButton* redoButton() const { return m_redo; }
    QToolButton* optionsButton() const { return m_options; }
    QPushButton* addButton() const { return m_add; }
    QMenu* addMenu() const { return m_addMenu; }
    QTableView* table() const { return m_table; }
    StepTableModel* tableModel() const { return m_tableModel; }
    QWidget* emptyPanel() const { return m_empty; }
    QPushButton* firstRecordingButton() const { return m_firstRecording; }
    QWidget* activityLog() const { return m_log; }
    QToolButton* activityToggle() const { return m_logToggle; }
    QPlainTextEdit* activityLines() const { return m_logLines; }
    // The context menu the table would open at `position` (viewport coordinates); null over empty space.
    QMenu* contextMenuAt(const QPoint& position);

    // The step count with the locale's grouping, then " actions".
    static QString countText(std::size_t steps, const QLocale& locale);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildBanner(const QString& objectName, const QString& text, const QString& icon, Command command);
    QWidget* buildTransport();
    QWidget* buildTimelineHeader();
    QWidget* buildTable();
    QWidget* buildEmptyPanel();
    QWidget* buildLog();

    void refreshControls();
    void refreshBanners();
    void refreshSteps();
    void refreshLog();
    void writeLogLines();
    void selectFromModel();
    void selectFromTable();

    AppModel& m_model;
    Commands& m_commands;
    QWidget* m_recoveryBanner = nullptr;
    QWidget* m_conversionBanner = nullptr;
    QPushButton* m_record = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_save = nullptr;
    QLabel* m_count = nullptr;
    QToolButton* m_undo = nullptr;
    QToolButton* m_redo = nullptr;
    QToolButton* m_options = nullptr;
    QPushButton* m_add = nullptr;
    QMenu* m_addMenu = nullptr;
    QTableView* m_table = nullptr;
    StepTableModel* m_tableModel = nullptr;
    QStackedLayout* m_timeline = nullptr;
    QWidget* m_empty = nullptr;
    QPushButton* m_firstRecording = nullptr;
    QWidget* m_log = nullptr;
    QToolButton* m_logToggle = nullptr;
    QPlainTextEdit* m_logLines = nullptr;
    // Set while the open log's lines wait for the next turn of the event loop.
    bool m_logLinesPending = false;
    QMenu* m_contextMenu = nullptr;
    bool m_selecting = false;
};

} // namespace Keyloom
