#include "app/ui/InspectorView.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/ui/ViewHarness.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace Keyloom {
namespace {

using Test::ModelHarness;

TEST(InspectorView, OptionsSummary)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    struct Case
    {
        double speed;
        std::int64_t repetitions;
        const char* text;
    };
    const Case cases[] = {{1.0, 1, "1\u00D7 speed \u00B7 1 run(s)"},
                          {1.5, 1, "1.5\u00D7 speed \u00B7 1 run(s)"},
                          {2.0, 3, "2\u00D7 speed \u00B7 3 run(s)"},
                          {1.0, 0, "1\u00D7 speed \u00B7 Continuous"}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.text);
        PlaybackOptions options;
        options.speed = row.speed;
        options.repetitions = row.repetitions;
        EXPECT_EQ(InspectorView::optionsSummary(options, english), QString::fromUtf8(row.text));
    }
}

TEST(InspectorView, DetailsFollowTheSelectionAndBusyDisablesEverything)
{
    ModelHarness harness;
    AppModel& model = harness.start(false);
    MacroStep noted = Keyloom::Test::step(StepKind::MouseMove);
    noted.note = "Open the menu";
    noted.coordinates = CoordinateMode::Window;
    AppModelTestAccess::append(model, {noted, Keyloom::Test::step(StepKind::Else)});
    InspectorView view(model, {});

    EXPECT_FALSE(view.details()->isVisibleTo(&view));
    EXPECT_TRUE(view.emptyState()->isVisibleTo(&view));

    model.setSelection(model.document().steps[0].id);
    EXPECT_TRUE(view.details()->isVisibleTo(&view));
    EXPECT_EQ(view.kindLabel()->text(), QStringLiteral("Move mouse"));
    EXPECT_EQ(view.noteLabel()->text(), QStringLiteral("Open the menu"));
    EXPECT_TRUE(view.noteLabel()->isVisibleTo(&view));
    EXPECT_EQ(view.delayLabel()->text(), QStringLiteral("0 ms"));
    EXPECT_EQ(view.coordinatesLabel()->text(), QStringLiteral("Window"));

    model.setSelection(model.document().steps[1].id);
    EXPECT_EQ(view.summaryLabel()->text(), QStringLiteral("Control-flow marker"));
    EXPECT_FALSE(view.noteLabel()->isVisibleTo(&view));

    // Move down keeps showing the same step; breakpoint flips the button's text.
    model.setSelection(model.document().steps[0].id);
    view.button(QStringLiteral("Add breakpoint"))->click();
    EXPECT_NE(view.button(QStringLiteral("Remove breakpoint")), nullptr);
    model.move(+1);
    EXPECT_EQ(view.kindLabel()->text(), QStringLiteral("Move mouse"));

    for (auto busy :
         {&AppModelTestAccess::setRecording, &AppModelTestAccess::setPlaying, &AppModelTestAccess::setWorking}) {
        busy(model, true);
        EXPECT_FALSE(view.content()->isEnabled());
        // Greyed like every other command, not red as if it could still be pressed.
        const auto disabledText = [&](const char* name) {
            return view.button(QString::fromUtf8(name))->palette().color(QPalette::Disabled, QPalette::ButtonText);
        };
        EXPECT_EQ(disabledText("Delete action"), disabledText("Play from here"));
        busy(model, false);
        EXPECT_TRUE(view.content()->isEnabled());
    }

    // Undo removes nothing here, but a selection naming no step shows the empty state.
    view.button(QStringLiteral("Delete action"))->click();
    EXPECT_TRUE(view.emptyState()->isVisibleTo(&view));
    EXPECT_EQ(model.document().steps.size(), 1u);
}

TEST(InspectorView, WrappingKeepsEachVariableReferenceOnOneLine)
{
    ModelHarness harness;
    AppModel& model = harness.start(false);
    MacroStep typed = Keyloom::Test::step(StepKind::TypeText);
    typed.text = "Report ${date} for ${team-lead.name}, cost $5 {net}";
    typed.note = "Sent on ${date}";
    AppModelTestAccess::append(model, {typed});
    InspectorView view(model, {});
    model.setSelection(model.document().steps[0].id);
    view.resize(260, 500);
    view.show();
    const QRegularExpression reference(QStringLiteral("\\$[\\x{2060}]?\\{[\\x{2060}A-Za-z0-9_.\\-]+\\}"));
    for (QLabel* label : {view.summaryLabel(), view.noteLabel()}) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        ASSERT_TRUE(label->wordWrap());
        const QString shown = label->text();
        // Nothing but the joiners is added: the words read as they were written.
        QString read = shown;
        read.remove(QChar(0x2060));
        EXPECT_TRUE(QString::fromStdString(typed.summary() + "\n" + typed.note).contains(read));
        std::vector<std::pair<qsizetype, qsizetype>> spans;
        for (const QRegularExpressionMatch& match : reference.globalMatch(shown)) {
            spans.emplace_back(match.capturedStart(), match.capturedEnd());
        }
        ASSERT_FALSE(spans.empty());
        // Laid out as the label lays out its wrapped plain text, at every width down to a few characters.
        for (int width = 30; width <= 400; ++width) {
            QTextLayout layout(shown, label->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(width);
                const qsizetype start = line.textStart();
                for (const auto& [from, to] : spans) {
                    EXPECT_FALSE(start > from && start < to)
                        << "width " << width << " breaks " << shown.mid(from, to - from).toStdString();
                }
            }
            layout.endLayout();
        }
    }
    // Copied, the summary reads as written.
    QLabel* summary = view.summaryLabel();
    summary->setSelection(0, static_cast<int>(summary->text().size()));
    summary->setFocus();
    QTest::keyClick(summary, Qt::Key_C, Qt::ControlModifier);
    Keyloom::Test::processEvents();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), typed.summary());

    QDir().mkpath(QStringLiteral(KEYLOOM_BINARY_DIR "/screenshots"));
    for (int width : {150, 200, 260}) {
        view.resize(width, 500);
        Keyloom::Test::processEvents();
        EXPECT_TRUE(
            view.grab().save(QStringLiteral(KEYLOOM_BINARY_DIR "/screenshots/inspector-wrap-%1.png").arg(width)));
    }
}

TEST(InspectorView, AStepRemovedByUndoShowsTheEmptyState)
{
    ModelHarness harness;
    AppModel& model = harness.start(false);
    InspectorView view(model, {});
    MacroStep added = Keyloom::Test::step(StepKind::Comment);
    model.saveEdit(added);
    ASSERT_TRUE(view.details()->isVisibleTo(&view));
    model.undo();
    EXPECT_EQ(model.selection(), std::optional<Uuid>(added.id));
    EXPECT_TRUE(view.emptyState()->isVisibleTo(&view));
}

TEST(InspectorView, CompactSheetClosesBeforeItsCommandRuns)
{
    Keyloom::Test::ViewHarness harness;
    WorkspaceView& window = harness.open(false);
    AppModelTestAccess::append(*harness.model, {Keyloom::Test::step(StepKind::MouseMove)});
    harness.model->setSelection(harness.model->document().steps[0].id);
    window.resize(900, 700);
    window.action(Command::ToggleInspector)->trigger();
    ASSERT_TRUE(Keyloom::Test::waitUntil([&] { return window.compactInspector() != nullptr; }));
    auto* inspector = window.compactInspector()->findChild<InspectorView*>();
    ASSERT_NE(inspector, nullptr);
    inspector->button(QStringLiteral("Delete action"))->click();
    // Held back: the step is still there until the sheet has gone.
    EXPECT_EQ(harness.model->document().steps.size(), 1u);
    ASSERT_TRUE(Keyloom::Test::waitUntil([&] { return harness.model->document().steps.empty(); }));
    EXPECT_EQ(window.compactInspector(), nullptr);
}

} // namespace
} // namespace Keyloom
