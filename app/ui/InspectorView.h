#pragma once

// The details of the step selected in the step table and the commands that act on it, then the playback
// options' one-line summary and the emergency-stop line. Shown beside the table or in the compact "Action
// details" sheet; every button hands its command to `perform` (the sheet holds it back until it has closed, by
// when the sheet has deleted this view, so a command reaches only the model), and each command reads the
// selection afresh when it runs. The whole column is disabled while the model is
// busy. Keeps no state of its own. Main thread only.

#include "app/model/AppModel.h"

#include <QScrollArea>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QToolButton;

namespace Keyloom {

class InspectorView final : public QScrollArea
{
    Q_OBJECT

public:
    using Perform = std::function<void(std::function<void()>)>;

    InspectorView(AppModel& model, Perform perform, QWidget* parent = nullptr);

    // "<speed>× speed · <n> run(s)" or "… · Continuous".
    static QString optionsSummary(const PlaybackOptions& options, const QLocale& locale);

    // The parts, for the tests.
    QWidget* content() const { return m_content; }
    QWidget* emptyState() const { return m_empty; }
    QWidget* details() const { return m_details; }
    QLabel* kindLabel() const { return m_kind; }
    QLabel* summaryLabel() const { return m_summary; }
    QLabel* noteLabel() const { return m_note; }
    QLabel* delayLabel() const { return m_delay; }
    QLabel* coordinatesLabel() const { return m_coordinates; }
    QLabel* optionsLabel() const { return m_options; }
    QPushButton* button(const QString& text) const;

private:
    void refresh();
    QPushButton* commandButton(const QString& text, std::function<void()> command);

    AppModel& m_model;
    Perform m_perform;
    QWidget* m_content = nullptr;
    QWidget* m_empty = nullptr;
    QWidget* m_details = nullptr;
    QLabel* m_kindIcon = nullptr;
    QLabel* m_kind = nullptr;
    QLabel* m_summary = nullptr;
    QLabel* m_note = nullptr;
    QLabel* m_delay = nullptr;
    QLabel* m_coordinates = nullptr;
    QPushButton* m_breakpoint = nullptr;
    QLabel* m_options = nullptr;
};

} // namespace Keyloom
