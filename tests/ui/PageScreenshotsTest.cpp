#include "app/ui/WorkspaceView.h"
#include "tests/ui/PageFixtures.h"
#include "tests/ui/ViewHarness.h"

#include <QDir>
#include <QImage>
#include <QLayout>

#include <gtest/gtest.h>

namespace Keyloom {
namespace {

using namespace Keyloom::Test;

// Every visible label under `root` is at least as tall as its text needs at its width.
void expectNothingCut(const QWidget& root)
{
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root) || !label->wordWrap() || label->text().isEmpty()) {
            continue;
        }
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    }
}

// Screenshots of the four pages for a person to look at, light and dark, at the default and the minimum size.
TEST(Pages, ScreenshotsInBothPalettes)
{
    const QPalette original = QApplication::palette();
    const std::pair<const char*, QPalette> palettes[] = {{"light", original}, {"dark", darkPalette()}};
    const std::pair<const char*, WorkspacePage> pages[] = {{"library", WorkspacePage::Library},
                                                           {"schedules", WorkspacePage::Schedules},
                                                           {"settings", WorkspacePage::Settings},
                                                           {"guide", WorkspacePage::Guide}};
    QDir().mkpath(QStringLiteral(KEYLOOM_BINARY_DIR "/screenshots"));
    for (const auto& [paletteName, palette] : palettes) {
        QApplication::setPalette(palette);
        ViewHarness harness;
        harness.start();
        AppSettings settings = harness.model->settings();
        settings.recent = {"/home/person/Macros/Invoices.klom",
                           "/home/person/Documents/Work/Quarterly reports/A rather long folder name that has to "
                           "wrap/Monthly close-out routine for the finance team.klom"};
        const double now = referenceSeconds(harness.fakes.clock->now());
        settings.schedules = {schedule("Morning invoices", now + 3600, true),
                              schedule("Backup once", now + 7200, false),
                              schedule("Paused routine", now + 600, true, false)};
        harness.model->setSettings(settings);
        preserve(*harness.model, "0B1E-preserved.klom", "Untitled macro");
        writeInto(harness.model->directory() / "Recovered" / "damaged.klom", "{not json");
        FakeDesktopInfo::Table table;
        table.screenRecording = false;
        table.secureInput = true;
        harness.fakes.desktop->set(table);
        harness.view = std::make_unique<WorkspaceView>(*harness.model, harness.fakes.shell);
        harness.view->show();
        for (const auto& [pageName, page] : pages) {
            for (const QSize size : {QSize(WorkspaceView::defaultWidth, WorkspaceView::defaultHeight),
                                     QSize(WorkspaceView::minimumWidth, WorkspaceView::minimumHeight)}) {
                SCOPED_TRACE(std::string(paletteName) + " " + pageName + " " + std::to_string(size.width()));
                harness.view->resize(size);
                harness.model->setPage(page);
                waitUntil([] { return false; }, 150);
                expectNothingCut(*harness.view);
                const QImage shot = harness.view->grab().toImage();
                EXPECT_TRUE(shot.save(QStringLiteral(KEYLOOM_BINARY_DIR "/screenshots/page-%1-%2-%3.png")
                                          .arg(QString::fromUtf8(pageName), QString::fromUtf8(paletteName))
                                          .arg(size.width())));
            }
        }
    }
    QApplication::setPalette(original);
}

} // namespace
} // namespace Keyloom
