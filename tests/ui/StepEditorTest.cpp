#include "app/ui/StepEditor.h"
#include "app/ui/NumberField.h"
#include "core/Limits.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/ui/ViewHarness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>

namespace Keyloom {
namespace {

using Test::ModelHarness;

const QString action = QStringLiteral("Action");
const QString position = QStringLiteral("Position in screen pixels");
const QString key = QStringLiteral("Physical key");
const QString window = QStringLiteral("Target window");
const QString text = QStringLiteral("Text");
const QString loop = QStringLiteral("Loop");
const QString wait = QStringLiteral("Wait until matched");
const QString notes = QStringLiteral("Notes");

// What the person sees of the sheet, kept for a look.
void keepShot(QWidget& sheet, const QString& name)
{
    Keyloom::Test::processEvents();
    QDir().mkpath(QStringLiteral(KEYLOOM_BINARY_DIR "/screenshots"));
    EXPECT_TRUE(sheet.grab().save(QStringLiteral(KEYLOOM_BINARY_DIR "/screenshots/editor-%1.png").arg(name)));
}

// Shown on screen whole: not clipped by the scrolled form or the sheet's edge.
bool wholeOnScreen(const QWidget* widget)
{
    return widget->isVisible() && widget->height() > 0 && widget->visibleRegion() == QRegion(widget->rect());
}

void typeInto(QWidget* field, const QString& typed)
{
    auto* number = qobject_cast<NumberField*>(field);
    QLineEdit* edit = number ? number->edit() : qobject_cast<QLineEdit*>(field);
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(edit, typed);
}

TEST(StepEditor, EachKindShowsItsSectionsAndRows)
{
    struct Case
    {
        StepKind kind;
        QStringList sections;
        QStringList rows; // rows that must show, beyond the Action section
        QStringList hidden;
    };
    const QStringList mouse{"X", "Y", "Relative to", "Use current pointer position"};
    const QStringList none;
    const Case cases[] = {
        {StepKind::MouseMove, {action, position, notes}, mouse, {"Button", "Width", "Application ID | window title"}},
        {StepKind::MouseDown, {action, position, notes}, mouse + QStringList{"Button", "Click count: "}, {"Width"}},
        {StepKind::MouseUp, {action, position, notes}, mouse + QStringList{"Button", "Click count: "}, {"Width"}},
        {StepKind::MouseWheel,
         {action, position, notes},
         mouse + QStringList{"Vertical scroll", "Horizontal scroll", "Distances are pixels",
                             "Positive vertical values scroll up; positive horizontal values scroll left. Otherwise "
                             "distances are lines."},
         {"Button"}},
        {StepKind::KeyDown, {action, key, notes}, {"Key code (0\u2013127)", "Event flags", "Key repeat"}, {"X"}},
        {StepKind::KeyUp, {action, key, notes}, {"Key code (0\u2013127)", "Event flags", "Key repeat"}, {"X"}},
        {StepKind::TypeText, {action, text, notes}, {"Text"}, {"X"}},
        {StepKind::Delay, {action, notes}, none, {"X", "Text"}},
        {StepKind::FocusWindow, {action, window, notes}, {"Application ID or title"}, {"Timeout (ms)"}},
        {StepKind::WaitWindow, {action, window, wait, notes}, {"Timeout (ms)"}, {"Color tolerance: "}},
        {StepKind::WaitPixel,
         {action, position, wait, notes},
         mouse + QStringList{"Timeout (ms)", "Color tolerance: ", "Color #RRGGBB", "Sample pixel at these coordinates"},
         {"Width", "Click the center of the match"}},
        {StepKind::WaitImage,
         {action, position, "Target", wait, notes},
         {"X", "Y", "Use current pointer position", "Width", "Height", "File path", "Choose file\u2026",
          "Capture template", "Timeout (ms)", "Color tolerance: ", "Click the center of the match",
          "Templates are matched pixel for pixel. Search stays within the specified region."},
         {"Relative to", "Color #RRGGBB"}},
        {StepKind::Screenshot,
         {action, position, "Output", notes},
         {"X", "Y", "Use current pointer position", "Width", "Height", "File path"},
         {"Relative to", "Capture template"}},
        {StepKind::Launch, {action, "Target", notes}, {"File path", "Choose file\u2026"}, {"Capture template"}},
        {StepKind::SetClipboard, {action, text, notes}, {"Text"}, none},
        {StepKind::ReadClipboard, {action, "Variable", notes}, {"Name"}, {"Value", "Comparison"}},
        {StepKind::SetVariable, {action, "Variable", notes}, {"Name", "Value"}, {"Comparison"}},
        {StepKind::IncrementVariable, {action, "Variable", notes}, {"Name", "Value"}, {"Comparison"}},
        {StepKind::IfVariable, {action, "Variable", notes}, {"Name", "Value", "Comparison"}, none},
        {StepKind::IfWindow, {action, window, notes}, {"Application ID or title"}, none},
        {StepKind::IfFile, {action, "Target", notes}, {"File path", "Choose file\u2026"}, {"Capture template"}},
        {StepKind::Else, {action, notes}, none, none},
        {StepKind::EndIf, {action, notes}, none, none},
        {StepKind::Loop, {action, loop, notes}, {"Repetitions"}, none},
        {StepKind::CsvLoop, {action, "Target", notes}, {"File path", "Choose file\u2026"}, {"Capture template"}},
        {StepKind::EndLoop, {action, notes}, none, none},
        {StepKind::Label, {action, "Label", notes}, {"Name"}, {"Value"}},
        {StepKind::GoTo, {action, "Label", notes}, {"Name"}, {"Value"}},
        {StepKind::Comment, {action, text, notes}, {"Text"}, none},
    };
    ASSERT_EQ(std::size(cases), stepKindCount);
    ModelHarness harness;
    AppModel& model = harness.start(false);
    for (const Case& row : cases) {
        const std::string name(title(row.kind));
        SCOPED_TRACE(name);
        StepEditor editor(model, Keyloom::Test::step(row.kind), {});
        EXPECT_EQ(editor.visibleSections(), row.sections);
        for (const QString& shown : row.rows) {
            EXPECT_TRUE(editor.rowVisible(shown)) << shown.toStdString();
        }
        for (const QString& gone : row.hidden) {
            EXPECT_FALSE(editor.rowVisible(gone)) << gone.toStdString();
        }
        // Enabled is greyed out for the structural kinds only.
        EXPECT_EQ(editor.control(QStringLiteral("Enabled"))->isEnabled(), !structural(row.kind));
    }
}

TEST(StepEditor, ChangingTheKindKeepsEveryFieldAndTypedNumbersAreNotClamped)
{
    ModelHarness harness;
    AppModel& model = harness.start(false);
    MacroStep original = Keyloom::Test::step(StepKind::MouseMove);
    original.coordinates = CoordinateMode::Window;
    original.target = "org.gnome.TextEditor";
    original.x = 12.5;
    original.wheelDelta = 7;
    original.scanCode = 33;
    original.tolerance = 300; // out of the stepper's range, from a file
    original.text = "kept";
    StepEditor editor(model, original, {});
    editor.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));

    auto* kind = qobject_cast<QComboBox*>(editor.control(QStringLiteral("Type")));
    kind->setCurrentIndex(static_cast<int>(StepKind::WaitImage));
    emit kind->activated(static_cast<int>(StepKind::WaitImage));
    // Window coordinates keep the window target field, and it edits the same target as File path.
    EXPECT_TRUE(editor.rowVisible(QStringLiteral("Application ID | window title")));
    typeInto(editor.control(QStringLiteral("File path")), QStringLiteral("/tmp/t.png"));
    EXPECT_EQ(qobject_cast<QLineEdit*>(editor.control(QStringLiteral("Application ID | window title")))->text(),
              QStringLiteral("/tmp/t.png"));
    EXPECT_EQ(qobject_cast<NumberField*>(editor.control(QStringLiteral("Color tolerance: ")))->edit()->text(),
              QStringLiteral("300"));

    kind->setCurrentIndex(static_cast<int>(StepKind::KeyDown));
    emit kind->activated(static_cast<int>(StepKind::KeyDown));
    typeInto(editor.control(QStringLiteral("Key code (0\u2013127)")), QStringLiteral("200"));
    typeInto(editor.control(QStringLiteral("Event flags")), QStringLiteral("18446744073709551615"));
    kind->setCurrentIndex(static_cast<int>(StepKind::WaitWindow));
    emit kind->activated(static_cast<int>(StepKind::WaitWindow));
    typeInto(editor.control(QStringLiteral("Timeout (ms)")), QStringLiteral("0"));
    typeInto(editor.control(QStringLiteral("Delay before action (ms)")), QStringLiteral("1,500"));

    MacroStep expected = original;
    expected.kind = StepKind::WaitWindow;
    expected.target = "/tmp/t.png";
    expected.keyCode = 200;
    expected.flags = 18446744073709551615ull;
    expected.timeoutMs = 0;
    expected.delayMs = 1500;
    EXPECT_EQ(editor.step(), expected);

    editor.apply();
    ASSERT_EQ(model.document().steps.size(), 1u);
    EXPECT_EQ(model.document().steps[0], expected);
}

TEST(StepEditor, NumbersShowInTheLocalesForm)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    {
        ModelHarness harness;
        AppModel& model = harness.start(false);
        MacroStep step = Keyloom::Test::step(StepKind::WaitPixel);
        step.x = 1234.5;
        StepEditor editor(model, step, {});
        EXPECT_EQ(qobject_cast<NumberField*>(editor.control(QStringLiteral("Timeout (ms)")))->edit()->text(),
                  QStringLiteral("10,000"));
        EXPECT_EQ(qobject_cast<NumberField*>(editor.control(QStringLiteral("X")))->edit()->text(),
                  QStringLiteral("1,234.5"));
        // Text that does not parse leaves the value as it was.
        typeInto(editor.control(QStringLiteral("X")), QStringLiteral("abc"));
        EXPECT_EQ(editor.step().x, 1234.5);
        typeInto(editor.control(QStringLiteral("X")), QStringLiteral("inf"));
        EXPECT_EQ(editor.step().x, 1234.5);
    }
    QLocale::setDefault(previous);
}

TEST(StepEditor, SteppersKeepToTheirRange)
{
    ModelHarness harness;
    AppModel& model = harness.start(false);
    MacroStep step = Keyloom::Test::step(StepKind::MouseDown);
    step.clickCount = 10;
    StepEditor editor(model, step, {});
    QWidget* clicks = editor.control(QStringLiteral("Click count: "));
    const QList<QToolButton*> buttons = clicks->findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 2);
    buttons[1]->click(); // + at 10
    EXPECT_EQ(editor.step().clickCount, 10);
    for (int i = 0; i < 12; ++i) {
        buttons[0]->click();
    }
    EXPECT_EQ(editor.step().clickCount, 1);
}

TEST(StepEditor, SteppersGreyOutAtTheirBounds)
{
    ModelHarness harness;
    AppModel& model = harness.start(false);
    struct Case
    {
        StepKind kind;
        QString label;
        std::int64_t MacroStep::*member;
        std::int64_t minimum;
        std::int64_t maximum;
    };
    const Case cases[] = {
        {StepKind::MouseDown, QStringLiteral("Click count: "), &MacroStep::clickCount, Limits::minClickCount,
         Limits::maxClickCount},
        {StepKind::WaitPixel, QStringLiteral("Color tolerance: "), &MacroStep::tolerance, 0, Limits::maxTolerance},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label.toStdString());
        MacroStep step = Keyloom::Test::step(row.kind);
        step.*row.member = row.maximum - 1;
        StepEditor editor(model, step, {});
        editor.show();
        auto* field = qobject_cast<NumberField*>(editor.control(row.label));
        const QList<QToolButton*> buttons = field->findChildren<QToolButton*>();
        ASSERT_EQ(buttons.size(), 2);
        QToolButton* down = buttons[0];
        QToolButton* up = buttons[1];
        EXPECT_TRUE(down->isEnabled());
        EXPECT_TRUE(up->isEnabled());
        QTest::mouseClick(up, Qt::LeftButton);
        EXPECT_EQ(editor.step().*row.member, row.maximum);
        EXPECT_FALSE(up->isEnabled());
        EXPECT_TRUE(down->isEnabled());
        typeInto(field, QString::number(row.minimum));
        EXPECT_FALSE(down->isEnabled());
        EXPECT_TRUE(up->isEnabled());
        // A value from beyond the range steps back into it, towards the range only.
        typeInto(field, QString::number(row.maximum + 40));
        EXPECT_FALSE(up->isEnabled());
        EXPECT_TRUE(down->isEnabled());
        keepShot(editor, QStringLiteral("stepper-") + QString::number(static_cast<int>(row.kind)));
    }
}

TEST(StepEditor, AFailedFillInShowsItsMessageWithoutScrolling)
{
    ModelHarness harness;
    AppModel& model = harness.start(false);
    StepEditorDesktop desktop;
    desktop.capture = [](Rect) -> PixelBuffer { return PixelBuffer(1, 1, {0, 0, 0, 0xff}); };
    MacroStep pixel = Keyloom::Test::step(StepKind::WaitPixel);
    pixel.coordinates = CoordinateMode::Window;
    pixel.note = "A note";
    StepEditor editor(model, pixel, desktop);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    auto* sample = qobject_cast<QPushButton*>(editor.control(QStringLiteral("Sample pixel at these coordinates")));
    ASSERT_NE(sample, nullptr);
    ASSERT_TRUE(wholeOnScreen(sample));
    QTest::mouseClick(sample, Qt::LeftButton);
    ASSERT_TRUE(editor.error().has_value());
    auto* line = editor.findChild<QLabel*>(QStringLiteral("editorError"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), *editor.error());
    EXPECT_TRUE(wholeOnScreen(line));
    // The button that failed is still in sight beside it.
    EXPECT_TRUE(wholeOnScreen(sample));
    keepShot(editor, QStringLiteral("sample-error"));
}

TEST(StepEditor, CaptionsTakeTheirHeightWhenTheKindChangesToThem)
{
    ModelHarness harness;
    AppModel& model = harness.start(false);
    const QString csv =
        QStringLiteral("UTF-8 CSV with a header row. Use ${row.header} and ${loop.index} inside the loop.");
    StepEditor direct(model, Keyloom::Test::step(StepKind::CsvLoop), {});
    direct.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&direct));
    StepEditor switched(model, Keyloom::Test::step(StepKind::MouseMove), {});
    switched.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&switched));
    auto* kind = qobject_cast<QComboBox*>(switched.control(QStringLiteral("Type")));
    kind->setFocus();
    // Down through the kinds from Move mouse to For each CSV row, as the person does with the keyboard.
    while (switched.step().kind != StepKind::CsvLoop) {
        const StepKind before = switched.step().kind;
        QTest::keyClick(kind, Qt::Key_Down);
        ASSERT_NE(switched.step().kind, before);
    }
    Keyloom::Test::processEvents();
    for (StepEditor* editor : {&direct, &switched}) {
        SCOPED_TRACE(editor == &direct ? "added as For each CSV row" : "switched to For each CSV row");
        QLabel* caption = nullptr;
        for (QLabel* label : editor->findChildren<QLabel*>()) {
            if (label->text() == csv) {
                caption = label;
            }
        }
        ASSERT_NE(caption, nullptr);
        EXPECT_TRUE(wholeOnScreen(caption));
        EXPECT_GE(caption->height(), caption->heightForWidth(caption->width()));
    }
    keepShot(switched, QStringLiteral("csv-switched"));
    keepShot(direct, QStringLiteral("csv-direct"));
}

TEST(StepEditor, FillInsPointerPathCaptureAndSample)
{
    ModelHarness harness;
    AppModel& model = harness.start(false);
    const std::filesystem::path folder = harness.dir.path();
    StepEditorDesktop desktop;
    desktop.pointer = [] { return std::optional<Point>(Point{640, 480}); };
    desktop.capture = [](Rect region) -> PixelBuffer {
        if (region.width <= 0 || region.height <= 0) {
            throw MacroError("Choose a capture region up to 64 megapixels.");
        }
        return PixelBuffer(1, 1, {0x12, 0xab, 0xef, 0xff});
    };
    desktop.save = [](const PixelBuffer&, const std::filesystem::path& file) { Keyloom::Test::writeFile(file, "png"); };
    std::optional<std::filesystem::path> answer = folder / "Template.png";
    std::vector<std::string> asked; // the save panels' titles
    desktop.savePng = [&answer, &asked](const std::string& title, const std::string&) {
        asked.push_back(title);
        return answer;
    };
    desktop.openPath = [&folder](bool) { return std::optional<std::filesystem::path>(folder / "data.csv"); };

    MacroStep pixel = Keyloom::Test::step(StepKind::WaitPixel);
    pixel.coordinates = CoordinateMode::Window;
    StepEditor editor(model, pixel, desktop);
    editor.samplePixel();
    EXPECT_EQ(editor.error(),
              QStringLiteral("Switch to Screen coordinates to sample a pixel, then set your relative target."));
    EXPECT_FALSE(editor.capturing());
    editor.useCurrentPointer();
    EXPECT_EQ(editor.step().x, 640);
    EXPECT_EQ(editor.step().coordinates, CoordinateMode::Screen);
    editor.samplePixel();
    EXPECT_TRUE(editor.capturing());
    ASSERT_TRUE(Keyloom::Test::waitUntil([&] { return !editor.capturing(); }));
    EXPECT_EQ(editor.step().value, "#12ABEF");
    // The old message stays after a success.
    EXPECT_TRUE(editor.error().has_value());

    MacroStep image = Keyloom::Test::step(StepKind::WaitImage);
    image.width = 0;
    StepEditor finder(model, image, desktop);
    finder.captureTemplate();
    ASSERT_TRUE(Keyloom::Test::waitUntil([&] { return !finder.capturing(); }));
    EXPECT_EQ(finder.error(), QStringLiteral("Choose a capture region up to 64 megapixels."));
    EXPECT_FALSE(std::filesystem::exists(folder / "Template.png"));
    EXPECT_EQ(finder.step().target, "");
    // A cancelled panel: nothing changes, no message, not capturing.
    answer.reset();
    StepEditor cancelled(model, image, desktop);
    cancelled.captureTemplate();
    EXPECT_FALSE(cancelled.capturing());
    EXPECT_FALSE(cancelled.error().has_value());

    finder.choosePath();
    EXPECT_EQ(finder.step().target, (folder / "data.csv").string());
    MacroStep shot = Keyloom::Test::step(StepKind::Screenshot);
    StepEditor output(model, shot, desktop);
    output.choosePath();
    EXPECT_EQ(asked, (std::vector<std::string>{"Save Template Image", "Save Template Image", "Save Screenshot"}));
}

TEST(StepEditor, ApplyCommitsOnceKeepsTheSheetWhileBusyAndReplacementClosesIt)
{
    Keyloom::Test::ViewHarness harness;
    WorkspaceView& window = harness.open(false);
    AppModel& model = *harness.model;
    AppModelTestAccess::append(model, {Keyloom::Test::step(StepKind::MouseMove)});
    model.setSelection(model.document().steps[0].id);

    // Apply with no change: one undo step, marked unsaved, sheet closed.
    model.editSelected();
    auto* editor = qobject_cast<StepEditor*>(window.sheet(WorkspaceView::Sheet::StepEditor));
    ASSERT_NE(editor, nullptr);
    AppModelTestAccess::setDirty(model, false);
    editor->applyButton()->click();
    EXPECT_TRUE(model.history().canUndo());
    EXPECT_TRUE(model.dirty());
    EXPECT_FALSE(model.editing().has_value());
    ASSERT_TRUE(Keyloom::Test::waitUntil([&] { return window.sheet(WorkspaceView::Sheet::StepEditor) == nullptr; }));

    // Busy: refused, the sheet stays with the edit.
    model.editSelected();
    editor = qobject_cast<StepEditor*>(window.sheet(WorkspaceView::Sheet::StepEditor));
    ASSERT_NE(editor, nullptr);
    const std::int64_t version = model.editVersion();
    AppModelTestAccess::setPlaying(model, true);
    editor->applyButton()->click();
    Keyloom::Test::processEvents();
    EXPECT_EQ(model.editVersion(), version);
    EXPECT_EQ(window.sheet(WorkspaceView::Sheet::StepEditor), editor);
    AppModelTestAccess::setPlaying(model, false);

    // The document replaced (undo) closes it without committing.
    typeInto(editor->control(QStringLiteral("X")), QStringLiteral("99"));
    model.undo();
    ASSERT_TRUE(Keyloom::Test::waitUntil([&] { return window.sheet(WorkspaceView::Sheet::StepEditor) == nullptr; }));
    EXPECT_FALSE(model.editing().has_value());
    EXPECT_EQ(model.document().steps[0].x, 0);
}

} // namespace
} // namespace Keyloom
