#pragma once

// Small fixtures for the page tests: preserved macros on disk, schedules, the dark palette, finding widgets.

#include "app/model/AppModel.h"
#include "core/Storage.h"
#include "tests/support/Builders.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QWidget>

#include <filesystem>
#include <string>

namespace Keyloom::Test {

// Writes `bytes` to `file`, making its folder first.
inline void writeInto(const std::filesystem::path& file, std::string_view bytes)
{
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, bytes);
}

// A preserved macro named `name` in the model's Recovered folder.
inline std::filesystem::path preserve(const AppModel& model, const std::string& file, const std::string& name)
{
    MacroDocument macro = document({delay(10)});
    macro.name = name;
    const std::filesystem::path path = model.directory() / "Recovered" / file;
    writeInto(path, MacroStorage::encode(macro));
    return path;
}

inline MacroSchedule schedule(std::string name, double nextRun, bool daily, bool enabled = true)
{
    MacroSchedule result(std::move(name), "/home/person/Macros/Invoices.klom", nextRun, daily);
    result.enabled = enabled;
    return result;
}

inline QPalette darkPalette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 232));
    dark.setColor(QPalette::Base, QColor(30, 30, 32));
    dark.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
    dark.setColor(QPalette::Text, QColor(230, 230, 232));
    dark.setColor(QPalette::Button, QColor(55, 55, 60));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 232));
    dark.setColor(QPalette::Mid, QColor(80, 80, 86));
    dark.setColor(QPalette::ToolTipBase, QColor(60, 60, 64));
    dark.setColor(QPalette::ToolTipText, QColor(230, 230, 232));
    // As a desktop's dark palette has them: frames that show on the dark fields, a placeholder that reads as one,
    // and disabled texts that look disabled.
    dark.setColor(QPalette::Light, QColor(95, 95, 102));
    dark.setColor(QPalette::Midlight, QColor(75, 75, 80));
    dark.setColor(QPalette::Dark, QColor(20, 20, 22));
    dark.setColor(QPalette::Shadow, QColor(10, 10, 12));
    dark.setColor(QPalette::PlaceholderText, QColor(150, 150, 156));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        dark.setColor(QPalette::Disabled, role, QColor(120, 120, 126));
    }
    return dark;
}

// The visible buttons under `root` whose text is `text`.
inline QList<QAbstractButton*> buttons(const QWidget& root, const QString& text)
{
    QList<QAbstractButton*> found;
    for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        if ((button->text() == text || button->accessibleName() == text) && button->isVisibleTo(&root)) {
            found.push_back(button);
        }
    }
    return found;
}

inline QStringList labelTexts(const QWidget& root, const QString& objectName)
{
    QStringList texts;
    for (const QLabel* label : root.findChildren<QLabel*>(objectName)) {
        if (label->isVisibleTo(&root)) {
            texts.push_back(label->text());
        }
    }
    return texts;
}

// Whether some visible plain label under `root` shows `text`.
inline bool showsText(const QWidget& root, const QString& text)
{
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&root) && label->text() == text) {
            return true;
        }
    }
    return false;
}

} // namespace Keyloom::Test
