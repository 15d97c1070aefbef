#include "app/ui/ScheduleView.h"
#include "app/ui/PageWidgets.h"
#include "tests/ui/PageFixtures.h"
#include "tests/ui/ViewHarness.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace Keyloom {
namespace {

using namespace Keyloom::Test;

struct ScheduleHarness : ModelHarness
{
    std::unique_ptr<ScheduleView> view;

    ScheduleView& open(std::vector<MacroSchedule> schedules = {})
    {
        start();
        AppSettings settings = model->settings();
        settings.schedules = std::move(schedules);
        model->setSettings(settings);
        view = std::make_unique<ScheduleView>(*model);
        view->resize(800, 700);
        view->show();
        return *view;
    }
    double now() const { return referenceSeconds(fakes.clock->now()); }
    AppSettings written() const { return AppSettings::decode(MacroStorage::readBounded(data() / "Settings.json")); }
};

TEST(ScheduleView, FreshFormAndEmptyList)
{
    ScheduleHarness harness;
    ScheduleView& view = harness.open();
    EXPECT_TRUE(view.nameField()->text().isEmpty());
    EXPECT_FALSE(view.dailyField()->isChecked());
    const qint64 expected =
        std::chrono::duration_cast<std::chrono::seconds>(harness.fakes.clock->now().time_since_epoch()).count() + 3600;
    EXPECT_EQ(view.whenField()->dateTime().toSecsSinceEpoch(), expected);
    EXPECT_TRUE(showsText(view, "Your scheduled routines will appear here."));
    EXPECT_FALSE(view.moreButton()->isVisible()) << "no rows are left to show";
    QAbstractButton* session = buttons(view, "Allow scheduled runs in this session").front();
    EXPECT_FALSE(session->isChecked());
    session->click();
    EXPECT_TRUE(harness.model->scheduleSessionReady());
    harness.model->setScheduleSessionReady(false);
    EXPECT_FALSE(session->isChecked());
}

TEST(ScheduleView, RowsShowDailyOnceAndDisabled)
{
    ScheduleHarness harness;
    ScheduleView& view = harness.open({});
    AppSettings settings = harness.model->settings();
    const double at = harness.now() + 3600;
    settings.schedules = {schedule("Daily one", at, true), schedule("Once one", at, false),
                          schedule("Off one", at, true, false)};
    harness.model->setSettings(settings);
    EXPECT_FALSE(showsText(view, "Your scheduled routines will appear here."));
    EXPECT_EQ(labelTexts(view, "scheduleName"), (QStringList{"Daily one", "Once one", "Off one"}));
    const QStringList when = labelTexts(view, "scheduleWhen");
    ASSERT_EQ(when.size(), 3);
    EXPECT_TRUE(when[0].endsWith(" · Daily")) << when[0].toStdString();
    EXPECT_TRUE(when[1].endsWith(" · Once")) << when[1].toStdString();
    EXPECT_EQ(when[2], "Disabled");
    EXPECT_EQ(when[0].chopped(8), when[1].chopped(7));
    EXPECT_EQ(labelTexts(view, "scheduleResult"), (QStringList{"Not run yet", "Not run yet", "Not run yet"}));
    EXPECT_EQ(buttons(view, "Disable").size(), 2);
    EXPECT_EQ(buttons(view, "Enable").size(), 1);
}

TEST(ScheduleView, EnableKeepsNextRunAndRemoveTakesTheRowById)
{
    ScheduleHarness harness;
    const double at = 800'000'000.0;
    MacroSchedule first = schedule("First", at, true);
    first.lastResult = "Started earlier";
    MacroSchedule second = schedule("Second", at + 60, false);
    ScheduleView& view = harness.open({first, second});
    // Row buttons work while busy.
    AppModelTestAccess::setPlaying(*harness.model, true);
    EXPECT_FALSE(view.createButton()->isEnabled());
    buttons(view, "Disable").front()->click();
    EXPECT_FALSE(harness.model->settings().schedules[0].enabled);
    EXPECT_EQ(harness.written().schedules[0].enabled, false);
    buttons(view, "Enable").front()->click();
    const MacroSchedule& again = harness.model->settings().schedules[0];
    EXPECT_TRUE(again.enabled);
    EXPECT_EQ(again.nextRun, at);
    EXPECT_EQ(again.lastResult, "Started earlier");

    // Two rows with one id: Remove takes both; the other schedule stays.
    AppSettings settings = harness.model->settings();
    MacroSchedule twin = settings.schedules[0];
    settings.schedules.push_back(twin);
    harness.model->setSettings(settings);
    ASSERT_EQ(buttons(view, "Remove").size(), 3);
    buttons(view, "Remove").front()->click();
    ASSERT_EQ(harness.model->settings().schedules.size(), 1u);
    EXPECT_EQ(harness.model->settings().schedules[0].id, second.id);
    EXPECT_EQ(harness.written().schedules.size(), 1u);
    EXPECT_EQ(labelTexts(view, "scheduleName"), QStringList{"Second"});
}

// A settings file may hold a hundred thousand schedules: rows are made a batch at a time, more on "Show more"
// or when scrolled to the end, and the runner's updates rebuild only the rows made.
TEST(ScheduleView, LongListsAreShownABatchAtATime)
{
    ScheduleHarness harness;
    const double at = harness.now() + 3600;
    std::vector<MacroSchedule> schedules;
    const std::size_t total = 2 * ScheduleView::rowBatch + 50;
    for (std::size_t i = 0; i < total; ++i) {
        schedules.push_back(schedule("Routine " + std::to_string(i), at + double(i), true));
    }
    ScheduleView& view = harness.open(schedules);
    const auto names = [&] { return labelTexts(view, "scheduleName"); };
    ASSERT_EQ(names().size(), qsizetype(ScheduleView::rowBatch));
    EXPECT_EQ(names().front(), "Routine 0");
    EXPECT_EQ(names().back(), QString::fromStdString("Routine " + std::to_string(ScheduleView::rowBatch - 1)));
    QPushButton* more = view.moreButton();
    ASSERT_TRUE(more->isVisibleTo(&view));
    EXPECT_EQ(more->text(), "Show more (150 not shown)");

    more->click();
    EXPECT_EQ(names().size(), qsizetype(2 * ScheduleView::rowBatch));
    EXPECT_EQ(more->text(), "Show more (50 not shown)");

    // A change from the runner keeps the rows already made.
    AppSettings settings = harness.model->settings();
    settings.schedules[3].lastResult = "Started";
    harness.model->setSettings(settings);
    EXPECT_EQ(names().size(), qsizetype(2 * ScheduleView::rowBatch));
    EXPECT_EQ(labelTexts(view, "scheduleResult")[3], "Started");

    // Scrolling to the end makes the rest.
    processEvents();
    QScrollBar* bar = view.findChild<QScrollArea*>()->verticalScrollBar();
    bar->setValue(bar->maximum());
    EXPECT_EQ(names().size(), qsizetype(total));
    EXPECT_EQ(names().back(), QString::fromStdString("Routine " + std::to_string(total - 1)));
    EXPECT_FALSE(more->isVisibleTo(&view));

    // Fewer schedules than a batch: every row and no button.
    settings.schedules.resize(5);
    harness.model->setSettings(settings);
    EXPECT_EQ(names().size(), 5);
    EXPECT_FALSE(more->isVisibleTo(&view));
}

// Texts of megabytes in the settings file are shown cut, ending in "…": measuring them whole held the window for
// seconds. A character is never halved at the cut.
TEST(ScheduleView, HugeTextsAreShownCut)
{
    ScheduleHarness harness;
    MacroSchedule huge = schedule(std::string(2 << 20, 'n'), harness.now() + 3600, true);
    huge.path = "/p/" + std::string(2 << 20, 'x');
    std::string result;
    for (int i = 0; i < 500'000; ++i)
        result += "\xF0\x9F\x95\x92"; // a clock face, two UTF-16 units
    huge.lastResult = result;
    ScheduleView& view = harness.open({huge});
    const QString cut = QString(QChar(0x2026));
    const QStringList names = labelTexts(view, "scheduleName");
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(names[0], QString(Pages::maxShownLength, u'n') + cut);
    const QString shownResult = labelTexts(view, "scheduleResult").value(0);
    EXPECT_TRUE(shownResult.endsWith(cut));
    EXPECT_LE(shownResult.size(), Pages::maxShownLength + 1);
    EXPECT_FALSE(shownResult.chopped(1).back().isHighSurrogate());
    const auto* path = view.findChild<Pages::PathLabel*>();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->text().size(), Pages::maxShownLength + 1);
    EXPECT_EQ(path->toolTip(), path->text());
}

TEST(ScheduleView, FormFieldsStartAfreshWhenThePageReturns)
{
    ScheduleHarness harness;
    ScheduleView& view = harness.open();
    view.nameField()->setText("Reports");
    view.dailyField()->setChecked(true);
    view.hide();
    harness.fakes.clock->advance(std::chrono::minutes(5));
    view.show();
    EXPECT_TRUE(view.nameField()->text().isEmpty());
    EXPECT_FALSE(view.dailyField()->isChecked());
    const qint64 expected =
        std::chrono::duration_cast<std::chrono::seconds>(harness.fakes.clock->now().time_since_epoch()).count() + 3600;
    EXPECT_EQ(view.whenField()->dateTime().toSecsSinceEpoch(), expected);
}

} // namespace
} // namespace Keyloom
