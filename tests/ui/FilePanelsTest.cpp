#include "app/ui/QtShell.h"
#include "tests/support/Builders.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace Keyloom {
namespace {

struct Answer
{
    std::string proposed;                        // the file name the panel showed
    std::string title;                           // what the panel's title says is saved
    std::optional<std::filesystem::path> chosen; // what the panel returned
};

// Shows a save panel and, once it is up, reads its proposal, then types `typed` and accepts, or cancels when
// `typed` is empty.
Answer answer(const std::function<std::optional<std::filesystem::path>()>& show, const QString& typed)
{
    Answer out;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        poll.stop();
        out.proposed = QFileInfo(dialog->selectedFiles().value(0)).fileName().toStdString();
        out.title = dialog->windowTitle().toStdString();
        if (typed.isEmpty()) {
            dialog->reject();
        } else {
            // Typed into the name field as a person would. selectFile() would leave the field alone once the field
            // has the focus, which it gets at some point after the panel shows.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(typed);
            static_cast<QDialog*>(dialog)->accept(); // the panel's own accept, reached through the base
        }
    });
    poll.start(10);
    out.chosen = show();
    return out;
}

TEST(QtFilePanels, SavePanelsProposeTheNameAndAddTheirExtension)
{
    QtFilePanels panels;
    struct Case
    {
        const char* what;
        std::function<std::optional<std::filesystem::path>()> show;
        QString typed;
        const char* proposed;
        std::optional<std::string> chosen;
        const char* title;
    };
    const Case cases[] = {
        {"macro, cancelled",
         [&] { return panels.saveMacro("Weekly report.klom"); },
         {},
         "Weekly report.klom",
         {},
         "Save Macro"},
        {"macro without extension", [&] { return panels.saveMacro("Weekly.klom"); }, QStringLiteral("Daily"),
         "Weekly.klom", "Daily.klom", "Save Macro"},
        {"macro with extension", [&] { return panels.saveMacro("Weekly.klom"); }, QStringLiteral("Daily.klom"),
         "Weekly.klom", "Daily.klom", "Save Macro"},
        {"png without extension", [&] { return panels.savePng("Save Template Image", "Template.png"); },
         QStringLiteral("Button"), "Template.png", "Button.png", "Save Template Image"},
        {"screenshot, cancelled",
         [&] { return panels.savePng("Save Screenshot", "Screenshot.png"); },
         {},
         "Screenshot.png",
         {},
         "Save Screenshot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer got = answer(c.show, c.typed);
        EXPECT_EQ(got.proposed, c.proposed);
        EXPECT_EQ(got.title, c.title);
        ASSERT_EQ(got.chosen.has_value(), c.chosen.has_value());
        if (c.chosen) {
            EXPECT_EQ(got.chosen->filename().string(), *c.chosen);
        }
    }
}

TEST(QtFilePanels, OpenPanelStartsInTheFolderItIsGiven)
{
    Keyloom::Test::TempDir folder;
    QtFilePanels panels;
    for (const std::filesystem::path& start : {folder.path(), std::filesystem::path()}) {
        SCOPED_TRACE(start.string());
        QString shown;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                poll.stop();
                shown = dialog->directory().absolutePath();
                dialog->reject();
            }
        });
        poll.start(10);
        EXPECT_FALSE(panels.openMacro(start));
        if (start.empty()) {
            EXPECT_NE(shown.toStdString(), folder.path().string());
            EXPECT_FALSE(shown.isEmpty());
        } else {
            EXPECT_EQ(shown.toStdString(), std::filesystem::canonical(start).string());
        }
    }
}

} // namespace
} // namespace Keyloom
