// The workspace window and its pages as a person meets them: what fits at the smallest window, what the
// accessibility tree names and does, where the keyboard stops, and the look of the pages' main buttons.

#include "app/ui/InspectorView.h"
#include "app/ui/RecorderPage.h"
#include "app/ui/StepEditor.h"
#include "app/ui/Style.h"
#include "tests/ui/PageFixtures.h"
#include "tests/ui/ViewHarness.h"

#include <QAccessible>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace Keyloom {
namespace {

using Keyloom::Test::buttons;
using Keyloom::Test::ViewHarness;

const QSize smallest(WorkspaceView::minimumWidth, WorkspaceView::minimumHeight);
const QSize normal(WorkspaceView::defaultWidth, WorkspaceView::defaultHeight);

QRect inWindow(const QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

std::string nameOf(QObject* object)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name).toStdString() : std::string();
}

// Every interface under `face` (itself included) with `role` that the tree shows.
void collect(QAccessibleInterface* face, QAccessible::Role role, QList<QAccessibleInterface*>& found)
{
    if (face == nullptr || face->state().invisible) {
        return;
    }
    if (face->role() == role) {
        found.push_back(face);
    }
    for (int i = 0; i < face->childCount(); ++i) {
        collect(face->child(i), role, found);
    }
}

// Also kept as screenshots for a person to look at, light and dark.
TEST(WindowPages, OpenActivityLogStaysBelowTheTableAtEverySize)
{
    QDir().mkpath(QStringLiteral(KEYLOOM_BINARY_DIR "/screenshots"));
    const QPalette original = QApplication::palette();
    const std::pair<const char*, QPalette> palettes[] = {{"light", original}, {"dark", Keyloom::Test::darkPalette()}};
    for (const auto& [paletteName, palette] : palettes) {
        QApplication::setPalette(palette);
        for (const QSize size : {smallest, normal}) {
            SCOPED_TRACE(std::string(paletteName) + " " + std::to_string(size.height()));
            ViewHarness harness;
            WorkspaceView& view = harness.open(false);
            view.resize(size);
            std::vector<MacroStep> steps(30, Keyloom::Test::delay(10));
            AppModelTestAccess::append(*harness.model, steps);
            harness.model->log("Recording started.");
            harness.model->log("Recording finished: 30 actions.");
            auto* page = view.findChild<RecorderPage*>();
            ASSERT_NE(page, nullptr);
            page->activityToggle()->click();
            view.resize(size);
            Keyloom::Test::processEvents();
            const QRect table = inWindow(page->table()->parentWidget());
            const QRect toggle = inWindow(page->activityToggle());
            const QRect lines = inWindow(page->activityLines());
            // Neither falls over the other, and the log is whole inside the page.
            EXPECT_LT(table.bottom(), toggle.top());
            EXPECT_LE(lines.bottom(), inWindow(page).bottom());
            EXPECT_EQ(lines.height(), 95);
            EXPECT_GE(table.height(), 200);
            EXPECT_TRUE(
                view.grab().toImage().save(QStringLiteral(KEYLOOM_BINARY_DIR "/screenshots/recorder-log-%1-%2.png")
                                               .arg(QString::fromUtf8(paletteName))
                                               .arg(size.width())));
        }
    }
    QApplication::setPalette(original);
}

TEST(WindowPages, EditorNamesFollowTheVisibleText)
{
    ViewHarness harness;
    AppModel& model = harness.start(false);
    const QStringList captions{QStringLiteral("Positive vertical values scroll up"),
                               QStringLiteral("Templates are matched pixel for pixel")};
    for (StepKind kind : {StepKind::MouseWheel, StepKind::WaitImage}) {
        StepEditor editor(model, Keyloom::Test::step(kind), {});
        for (QLabel* label : editor.findChildren<QLabel*>()) {
            for (const QString& caption : captions) {
                if (label->text().startsWith(caption)) {
                    SCOPED_TRACE(caption.toStdString());
                    EXPECT_EQ(nameOf(label), label->text().toStdString());
                }
            }
        }
    }

    StepEditor editor(model, Keyloom::Test::step(StepKind::Screenshot), {});
    auto* kind = qobject_cast<QComboBox*>(editor.control(QStringLiteral("Type")));
    ASSERT_NE(kind, nullptr);
    struct Case
    {
        StepKind kind;
        const char* path;
        const char* choose;
    };
    const Case cases[] = {
        {StepKind::Screenshot, "File path", "Choose output\u2026"},
        {StepKind::Launch, "File, application or HTTP/HTTPS URL", "Choose file\u2026"},
        {StepKind::Screenshot, "File path", "Choose output\u2026"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.path);
        kind->setCurrentIndex(static_cast<int>(entry.kind));
        emit kind->activated(static_cast<int>(entry.kind));
        const QList<QAbstractButton*> choose = buttons(editor, QString::fromUtf8(entry.choose));
        ASSERT_EQ(choose.size(), 1);
        EXPECT_EQ(nameOf(choose.front()), entry.choose);
        QWidget* path = nullptr;
        for (QLabel* label : editor.findChildren<QLabel*>()) {
            if (label->text() == QString::fromUtf8(entry.path) && label->buddy()) {
                path = label->buddy();
            }
        }
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(nameOf(path), entry.path);
    }
}

TEST(WindowPages, SidebarSelectActionShowsThePage)
{
    ViewHarness harness;
    WorkspaceView& view = harness.open(false);
    auto* list = view.findChild<QListWidget*>(QStringLiteral("pages"));
    ASSERT_NE(list, nullptr);
    QAccessibleInterface* sidebar = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(sidebar, nullptr);
    for (const WorkspacePage page : {WorkspacePage::Settings, WorkspacePage::Guide, WorkspacePage::Recorder}) {
        const QString title = QString::fromUtf8(Keyloom::title(page).data());
        SCOPED_TRACE(title.toStdString());
        QAccessibleInterface* row = nullptr;
        for (int i = 0; i < sidebar->childCount(); ++i) {
            if (sidebar->child(i)->text(QAccessible::Name) == title) {
                row = sidebar->child(i);
            }
        }
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->actionInterface(), nullptr);
        row->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(harness.model->page(), page);
        auto* pages = view.findChild<QStackedWidget*>(QStringLiteral("pageArea"));
        EXPECT_EQ(pages->currentWidget()->objectName(), title);
        EXPECT_EQ(view.headerTitle() == title, page != WorkspacePage::Recorder);
    }
}

TEST(WindowPages, TabPassesOverTheActionDetailsArea)
{
    ViewHarness harness;
    WorkspaceView& view = harness.open(false);
    AppModelTestAccess::append(*harness.model, {Keyloom::Test::delay(10), Keyloom::Test::delay(20)});
    harness.model->setSelection(harness.model->document().steps[0].id);
    QApplication::setActiveWindow(&view);
    auto* inspector = view.findChild<InspectorView*>();
    ASSERT_NE(inspector, nullptr);
    ASSERT_TRUE(inspector->isVisible());
    view.findChild<RecorderPage*>()->table()->setFocus();
    bool inside = false;
    for (int i = 0; i < 60; ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), inspector);
        inside = inside || inspector->isAncestorOf(QApplication::focusWidget());
    }
    // The keyboard still reaches the controls inside it.
    EXPECT_TRUE(inside);
}

TEST(WindowPages, PageScrollBarsHaveNames)
{
    for (const WorkspacePage page :
         {WorkspacePage::Settings, WorkspacePage::Guide, WorkspacePage::Library, WorkspacePage::Schedules}) {
        SCOPED_TRACE(Keyloom::title(page).data());
        ViewHarness harness;
        WorkspaceView& view = harness.open(false);
        view.resize(smallest);
        harness.model->setPage(page);
        Keyloom::Test::processEvents();
        QList<QAccessibleInterface*> bars;
        collect(QAccessible::queryAccessibleInterface(&view), QAccessible::ScrollBar, bars);
        if (page == WorkspacePage::Settings || page == WorkspacePage::Guide) {
            EXPECT_FALSE(bars.isEmpty());
        }
        for (QAccessibleInterface* bar : bars) {
            EXPECT_FALSE(bar->text(QAccessible::Name).isEmpty());
        }
    }
}

TEST(WindowPages, BrandCaptionStaysOnOneLine)
{
    for (const QSize size : {smallest, normal}) {
        ViewHarness harness;
        WorkspaceView& view = harness.open(false);
        view.resize(size);
        Keyloom::Test::processEvents();
        QLabel* motto = nullptr;
        for (QLabel* label : view.findChildren<QLabel*>()) {
            if (label->text() == QStringLiteral("A little less repetition.")) {
                motto = label;
            }
        }
        ASSERT_NE(motto, nullptr);
        EXPECT_LT(motto->height(), 2 * motto->fontMetrics().lineSpacing());
        EXPECT_LE(motto->fontMetrics().horizontalAdvance(motto->text()), motto->contentsRect().width());
    }
}

// Also kept as screenshots, light and dark, at both sizes: the folder's path is long and the status line has two
// lines.
TEST(WindowPages, DataFolderNothingOpensIsNamedInTheStatusLine)
{
    const QPalette original = QApplication::palette();
    const std::pair<const char*, QPalette> palettes[] = {{"light", original}, {"dark", Keyloom::Test::darkPalette()}};
    for (const auto& [paletteName, palette] : palettes) {
        QApplication::setPalette(palette);
        for (const QSize size : {smallest, normal}) {
            SCOPED_TRACE(std::string(paletteName) + " " + std::to_string(size.width()));
            ViewHarness harness;
            WorkspaceView& view = harness.open(false);
            view.resize(size);
            harness.fakes.shell->folderOpens = false;
            harness.model->setPage(WorkspacePage::Settings);
            Keyloom::Test::processEvents();
            const QList<QAbstractButton*> show =
                buttons(view, QStringLiteral("Show local library and recovery folder"));
            ASSERT_EQ(show.size(), 1);
            show.front()->click();
            Keyloom::Test::processEvents();
            EXPECT_TRUE(view.statusText().startsWith(QStringLiteral("No program is set up to open folders.")));
            EXPECT_TRUE(view.statusText().contains(QString::fromStdString(harness.data().string())));
            EXPECT_TRUE(view.grab().toImage().save(
                QStringLiteral(KEYLOOM_BINARY_DIR "/screenshots/settings-no-folder-opener-%1-%2.png")
                    .arg(QString::fromUtf8(paletteName))
                    .arg(size.width())));
        }
    }
    QApplication::setPalette(original);
}

// How much of `button` is painted in a strong shade of the accent's hue, as the prominent look fills it; a plain
// button is grey.
double accentShare(QPushButton* button)
{
    const QImage shot = button->grab().toImage();
    const int hue = Style::brand().hsvHue();
    int matching = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor pixel = shot.pixelColor(x, y);
            const int apart = std::abs(pixel.hsvHue() - hue);
            matching += pixel.hsvSaturationF() > 0.35 && std::min(apart, 360 - apart) < 20 ? 1 : 0;
        }
    }
    return static_cast<double>(matching) / (shot.width() * shot.height());
}

TEST(WindowPages, PagesMainButtonsAreProminent)
{
    const std::pair<WorkspacePage, const char*> cases[] = {{WorkspacePage::Library, "New macro"},
                                                           {WorkspacePage::Schedules, "Create schedule"}};
    for (const QPalette& palette : {QApplication::palette(), Keyloom::Test::darkPalette()}) {
        const QPalette original = QApplication::palette();
        QApplication::setPalette(palette);
        for (const auto& [page, text] : cases) {
            SCOPED_TRACE(text);
            ViewHarness harness;
            WorkspaceView& view = harness.open(false);
            harness.model->setPage(page);
            Keyloom::Test::processEvents();
            const QList<QAbstractButton*> found = buttons(view, QString::fromUtf8(text));
            ASSERT_EQ(found.size(), 1);
            auto* button = qobject_cast<QPushButton*>(found.front());
            ASSERT_NE(button, nullptr);
            EXPECT_GT(accentShare(button), 0.4);
        }
        QApplication::setPalette(original);
    }
}

} // namespace
} // namespace Keyloom
