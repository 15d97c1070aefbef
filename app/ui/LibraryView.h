#pragma once

// The My macros page: New, Open and portable export; the recovery of the last unfinished macro; the recently
// opened files, each with Open and Remove; and the preserved unsaved macros, each with Restore. It observes the
// model and calls its operations; its one edit of its own is removing a recent file from the settings.
//
// The lists are rebuilt when the recent files, the recovery flag or the document change (new, open, restore and
// recover all preserve or take preserved files), and whenever the page is shown; while hidden it only notes that
// it is out of date. The names of preserved macros come from ArchiveNames. Main thread only.

#include "app/model/AppModel.h"

#include <QWidget>

class QGroupBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Keyloom {

class ArchiveNames;

class LibraryView final : public QWidget
{
    Q_OBJECT

public:
    explicit LibraryView(AppModel& model, QWidget* parent = nullptr);

    // Builds the lists again from the model (the page does this itself; tests call it to measure).
    void rebuild();
    ArchiveNames& archiveNames() const { return *m_names; }
    int rebuildCount() const { return m_rebuilds; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void requestRebuild();
    void refreshBusy();
    QWidget* recentRow(const std::string& path);
    struct ArchiveRow
    {
        std::filesystem::path file;
        QWidget* row = nullptr;
        QLabel* name = nullptr;
    };
    ArchiveRow archiveRow(const std::filesystem::path& file, const QString& name);
    void removeRecent(const std::string& path);

    AppModel& m_model;
    ArchiveNames* m_names = nullptr;
    QWidget* m_actions = nullptr;
    QGroupBox* m_recovery = nullptr;
    QWidget* m_empty = nullptr;
    QVBoxLayout* m_recent = nullptr;
    QWidget* m_archiveSection = nullptr;
    QVBoxLayout* m_archives = nullptr;
    std::vector<QPushButton*> m_openButtons;
    std::vector<std::string> m_recentShown;
    std::vector<ArchiveRow> m_archiveRows;
    int m_rebuilds = 0;
};

} // namespace Keyloom
