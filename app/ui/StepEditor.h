#pragma once

// The step editor sheet: a copy of one step, the fixed "Action" section, then only the sections its kind needs
// (changing the kind re-arranges the form at once), and the four fill-ins (pointer position, a chosen file, a
// template captured from the screen, one pixel's colour). Fields the form does not show pass through
// unchanged. Apply hands the copy to AppModel::saveEdit, which closes the sheet by clearing `editing`; while
// the model is busy it refuses and the sheet stays open. Cancel discards. Main thread only; a capture runs on
// a worker and comes back queued, guarded by QPointer.

#include "app/model/AppModel.h"
#include "desktop/Geometry.h"
#include "desktop/PixelBuffer.h"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace Keyloom {

class NumberField;

// What the editor's fill-ins reach of the desktop; tests hand in their own.
struct StepEditorDesktop
{
    std::function<std::optional<Point>()> pointer;
    // Runs off the main thread.
    std::function<PixelBuffer(Rect)> capture;
    std::function<void(const PixelBuffer&, const std::filesystem::path&)> save;
    // An existing item; folders too when `folders`.
    std::function<std::optional<std::filesystem::path>(bool folders)> openPath;
    std::function<std::optional<std::filesystem::path>(const std::string& title, const std::string& proposedName)>
        savePng;

    // The model's desktop port for the pointer and the screen, its panels for files.
    static StepEditorDesktop production(AppModel& model);
};

class StepEditor final : public QDialog
{
    Q_OBJECT

public:
    StepEditor(AppModel& model, MacroStep step, StepEditorDesktop desktop, QWidget* parent = nullptr);

    const MacroStep& step() const { return m_step; }
    bool capturing() const { return m_capturing; }
    const std::optional<QString>& error() const { return m_error; }

    // The visible section titles, in order, and whether a control (by its label) shows now.
    QStringList visibleSections() const;
    bool rowVisible(const QString& label) const;
    QWidget* control(const QString& label) const;
    QPushButton* applyButton() const { return m_apply; }
    QPushButton* cancelButton() const { return m_cancel; }

    void useCurrentPointer();
    void choosePath();
    void captureTemplate();
    void samplePixel();
    void apply();

private:
    // A row shows when the kind uses one of its fields (a row that needs none always shows) and, where it has
    // one, its further condition holds; a section shows when any of its rows' fields is used.
    struct Row
    {
        QGroupBox* box = nullptr;
        QWidget* label = nullptr;
        QWidget* field = nullptr;
        QString name;
        StepFields needs;
        std::function<bool(const MacroStep&)> also;
    };
    struct Section
    {
        QGroupBox* box = nullptr;
        std::function<QString(const MacroStep&)> title;
    };

    void build();
    QGroupBox* section(const QString& title, std::function<QString(const MacroStep&)> heading = {});
    void addRow(QGroupBox* box, const QString& label, QWidget* field, StepFields needs = {},
                std::function<bool(const MacroStep&)> also = {});
    static bool usedBy(const Row& row, StepKind kind);
    bool sectionShown(const Section& part) const;
    bool rowShown(const Row& row) const;
    NumberField* intField(std::int64_t MacroStep::*member);
    NumberField* doubleField(double MacroStep::*member);
    QLineEdit* textField(std::string MacroStep::*member);
    QCheckBox* toggle(const QString& text, bool MacroStep::*member);
    void arrange();
    void load();
    void setError(const QString& text);

    AppModel& m_model;
    MacroStep m_step;
    StepEditorDesktop m_desktop;
    std::optional<QString> m_error;
    bool m_capturing = false;

    std::vector<Section> m_sections;
    std::vector<Row> m_rows;
    std::vector<std::function<void()>> m_loaders;
    QLabel* m_headerIcon = nullptr;
    QLabel* m_headerTitle = nullptr;
    QComboBox* m_kind = nullptr;
    QCheckBox* m_enabled = nullptr;
    QLabel* m_clickCount = nullptr;
    QLabel* m_tolerance = nullptr;
    QLabel* m_pathLabel = nullptr;
    QPushButton* m_choose = nullptr;
    QPushButton* m_capture = nullptr;
    QPushButton* m_sample = nullptr;
    QLabel* m_errorLine = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace Keyloom
