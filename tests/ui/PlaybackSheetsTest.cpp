#include "app/ui/PlaybackSheets.h"
#include "app/ui/NumberField.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/ui/ViewHarness.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace Keyloom {
namespace {

using Keyloom::Test::ViewHarness;
using Keyloom::Test::waitUntil;
using Sheet = WorkspaceView::Sheet;

PlaybackOptionsSheet* openOptions(ViewHarness& harness)
{
    harness.model->setShowOptions(true);
    return qobject_cast<PlaybackOptionsSheet*>(harness.view->sheet(Sheet::Options));
}

void typeInto(NumberField* field, const QString& text)
{
    field->edit()->selectAll();
    QTest::keyClicks(field->edit(), text);
}

TEST(PlaybackOptionsSheet, RestoreDefaultsThenCancelChangesNothing)
{
    ViewHarness harness;
    harness.open(false);
    PlaybackOptions custom;
    custom.speed = 2.5;
    custom.repetitions = 0;
    custom.skipMouse = true;
    AppModelTestAccess::commit(*harness.model, {[custom](MacroDocument& document) { document.playback = custom; },
                                                DocumentChange::Signal::DocumentMetaChanged});
    const std::int64_t version = harness.model->editVersion();
    PlaybackOptionsSheet* sheet = openOptions(harness);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->options(), custom);
    sheet->restoreButton()->click();
    EXPECT_EQ(sheet->options(), PlaybackOptions());
    EXPECT_EQ(sheet->speedField()->edit()->text(), QStringLiteral("1"));
    sheet->cancelButton()->click();
    EXPECT_EQ(harness.model->document().playback, custom);
    EXPECT_EQ(harness.model->editVersion(), version);
    EXPECT_TRUE(waitUntil([&] { return !harness.model->showOptions(); }));
}

TEST(PlaybackOptionsSheet, ApplyCommitsWhatIsTypedAsOneUndoStep)
{
    struct Case
    {
        const char* name;
        const char* speed;
        const char* repetitions;
        double expectedSpeed;
        std::int64_t expectedRepetitions;
    };
    const Case cases[] = {
        {"unchanged", nullptr, nullptr, 1.0, 1},
        {"out of range is kept", "25", "0", 25.0, 0},
        {"zero speed", "0", "3", 0.0, 3},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ViewHarness harness;
        harness.open(false);
        AppModelTestAccess::setDirty(*harness.model, false);
        PlaybackOptionsSheet* sheet = openOptions(harness);
        ASSERT_NE(sheet, nullptr);
        if (row.speed) {
            typeInto(sheet->speedField(), QString::fromLatin1(row.speed));
            typeInto(sheet->repetitionsField(), QString::fromLatin1(row.repetitions));
        }
        sheet->applyButton()->click();
        EXPECT_EQ(harness.model->document().playback.speed, row.expectedSpeed);
        EXPECT_EQ(harness.model->document().playback.repetitions, row.expectedRepetitions);
        EXPECT_TRUE(harness.model->history().canUndo());
        EXPECT_TRUE(harness.model->dirty());
        EXPECT_TRUE(waitUntil([&] { return !harness.model->showOptions(); }));
        harness.model->undo();
        EXPECT_EQ(harness.model->document().playback, PlaybackOptions());
    }
}

TEST(PlaybackOptionsSheet, ApplyWhileBusyClosesAndChangesNothing)
{
    ViewHarness harness;
    harness.open(false);
    PlaybackOptionsSheet* sheet = openOptions(harness);
    ASSERT_NE(sheet, nullptr);
    typeInto(sheet->speedField(), QStringLiteral("3"));
    AppModelTestAccess::setRecording(*harness.model, true);
    sheet->applyButton()->click();
    EXPECT_EQ(harness.model->document().playback, PlaybackOptions());
    EXPECT_TRUE(waitUntil([&] { return !harness.model->showOptions(); }));
}

TEST(ConversionSheet, StaysOpenOnAnUnmappedKeyAndClosesOnSuccess)
{
    struct Case
    {
        const char* name;
        std::int64_t virtualKey;
        bool closes;
    };
    // 0x41 is the Windows "A" key; 0xFF has no safe mapping.
    const Case cases[] = {{"unmapped key", 0xFF, false}, {"mapped key", 0x41, true}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ViewHarness harness;
        harness.open(false);
        AppModel& model = *harness.model;
        MacroStep key = Keyloom::Test::step(StepKind::KeyDown);
        key.virtualKey = row.virtualKey;
        AppModelTestAccess::append(model, {key});
        AppModelTestAccess::commit(model, {[](MacroDocument& document) {
                                               document.formatVersion = 1;
                                               document.platform = "Windows";
                                               document.coordinateSystem = "windowsPhysicalPixels";
                                           },
                                           DocumentChange::Signal::DocumentMetaChanged});
        model.setShowConversion(true);
        auto* sheet = qobject_cast<ConversionSheet*>(harness.view->sheet(Sheet::Conversion));
        ASSERT_NE(sheet, nullptr);
        sheet->convertButton()->click();
        if (row.closes) {
            EXPECT_FALSE(model.showConversion());
            EXPECT_TRUE(waitUntil([&] { return harness.view->sheet(Sheet::Conversion) == nullptr; }));
            EXPECT_EQ(model.document().platform, "macOS");
        } else {
            EXPECT_TRUE(model.error().has_value());
            model.clearError();
            Keyloom::Test::processEvents();
            EXPECT_TRUE(model.showConversion());
            EXPECT_EQ(harness.view->sheet(Sheet::Conversion), sheet);
        }
    }
}

} // namespace
} // namespace Keyloom
