#pragma once

// The two small sheets of the workspace window. PlaybackOptionsSheet edits a copy of the open macro's playback
// options and commits it as one undoable change (the sheet closes whether or not the model accepted it);
// nothing is checked here, validation reports out-of-range values on save or play. ConversionSheet explains
// the Windows conversion and starts it; the model closes it by clearing `showConversion` when the conversion
// succeeds, so a refused or failed conversion leaves it open. Main thread only.

#include "app/model/AppModel.h"

#include <QDialog>

class QCheckBox;
class QPushButton;

namespace Keyloom {

class NumberField;

class PlaybackOptionsSheet final : public QDialog
{
    Q_OBJECT

public:
    explicit PlaybackOptionsSheet(AppModel& model, QWidget* parent = nullptr);

    const PlaybackOptions& options() const { return m_options; }
    NumberField* speedField() const { return m_speed; }
    NumberField* repetitionsField() const { return m_repetitions; }
    NumberField* countdownField() const { return m_countdown; }
    NumberField* betweenField() const { return m_between; }
    QPushButton* restoreButton() const { return m_restore; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* applyButton() const { return m_apply; }

    void restoreDefaults();
    void apply();

private:
    void load();

    AppModel& m_model;
    PlaybackOptions m_options;
    NumberField* m_speed = nullptr;
    NumberField* m_repetitions = nullptr;
    NumberField* m_countdown = nullptr;
    NumberField* m_between = nullptr;
    QCheckBox* m_skipMoves = nullptr;
    QCheckBox* m_skipMouse = nullptr;
    QCheckBox* m_skipKeyboard = nullptr;
    QPushButton* m_restore = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_apply = nullptr;
};

class ConversionSheet final : public QDialog
{
    Q_OBJECT

public:
    explicit ConversionSheet(AppModel& model, QWidget* parent = nullptr);

    QPushButton* convertButton() const { return m_convert; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    AppModel& m_model;
    QPushButton* m_convert = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace Keyloom
