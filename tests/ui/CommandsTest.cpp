#include "app/ui/Commands.h"
#include "app/ui/InspectorView.h"
#include "app/ui/MenuBarView.h"
#include "app/ui/QtShell.h"
#include "app/ui/RecorderPage.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/ui/ViewHarness.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>

namespace Keyloom {
namespace {

using Keyloom::Test::ModelHarness;

enum class State { Empty, Idle, Countdown, Recording, Playing, Paused, Exporting };

// Two steps and one undo snapshot, except for the empty document, then the run state.
void enter(AppModel& model, State state)
{
    if (state != State::Empty) {
        AppModelTestAccess::append(model,
                                   {Keyloom::Test::step(StepKind::MouseMove), Keyloom::Test::step(StepKind::KeyDown)});
        AppModelTestAccess::pushUndo(model);
    }
    switch (state) {
    case State::Empty:
    case State::Idle:
        break;
    case State::Countdown:
    case State::Exporting:
        AppModelTestAccess::setRunState(model, RunState::Working);
        break;
    case State::Recording:
        AppModelTestAccess::setRunState(model, RunState::Recording);
        break;
    case State::Playing:
        AppModelTestAccess::setRunState(model, RunState::Playing);
        break;
    case State::Paused:
        AppModelTestAccess::setRunState(model, RunState::Paused);
        break;
    }
}

// The rules of every command with one, in each state of the model; every other command is always enabled and
// keeps its words.
TEST(Commands, RulesFollowTheModelState)
{
    for (std::size_t index = 0; index < Commands::table().size(); ++index) {
        ASSERT_EQ(Commands::table()[index].command, static_cast<Command>(index)) << "rows in the order of Command";
    }
    struct Case
    {
        const char* name;
        State state;
        bool idle; // New, Open, Save, Save As, "Make your first recording"
        bool undo;
        bool record;
        const char* recordMenu;
        const char* recordButton;
        bool play;
        const char* playText;
        const char* playSymbol;
        bool stop;
    };
    const Case cases[] = {
        {"empty document", State::Empty, true, false, true, "Record", "Record", false, "Play", "play.fill", false},
        {"idle after an edit", State::Idle, true, true, true, "Record", "Record", true, "Play", "play.fill", false},
        {"record countdown", State::Countdown, false, false, false, "Record", "Record", false, "Play", "play.fill",
         true},
        {"recording", State::Recording, false, false, true, "Finish Recording", "Finish recording", false, "Play",
         "play.fill", true},
        {"playing", State::Playing, false, false, false, "Record", "Record", true, "Pause", "pause.fill", true},
        {"paused", State::Paused, false, false, false, "Record", "Record", true, "Resume", "play.fill", true},
        {"exporting", State::Exporting, false, false, false, "Record", "Record", false, "Play", "play.fill", true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ModelHarness harness;
        AppModel& model = harness.start(false);
        enter(model, row.state);
        const auto state = [&](Command command) { return Commands::evaluate(model, command); };

        for (Command command :
             {Command::NewMacro, Command::OpenMacro, Command::Save, Command::SaveAs, Command::FirstRecording}) {
            EXPECT_EQ(state(command).enabled, row.idle) << state(command).text.toStdString();
        }
        EXPECT_EQ(state(Command::Undo).enabled, row.undo);
        EXPECT_FALSE(state(Command::Redo).enabled) << "nothing to redo";
        EXPECT_EQ(state(Command::Record).enabled, row.record);
        EXPECT_EQ(state(Command::Record).text, QString::fromUtf8(row.recordMenu));
        EXPECT_EQ(state(Command::Record).buttonText, QString::fromUtf8(row.recordButton));
        EXPECT_EQ(state(Command::PlayPause).enabled, row.play);
        EXPECT_EQ(state(Command::PlayPause).text, QString::fromUtf8(row.playText));
        EXPECT_EQ(state(Command::PlayPause).buttonText, QString::fromUtf8(row.playText));
        EXPECT_EQ(state(Command::PlayPause).symbol, QString::fromUtf8(row.playSymbol));
        EXPECT_EQ(state(Command::Stop).enabled, row.stop);

        // The Macro menu, the banners' buttons, the timeline options, the step commands, Settings, Guide, Quit
        // and the tray's Open and Quit carry no rule.
        for (const CommandRow& entry : Commands::table()) {
            if (!entry.rule) {
                const CommandState fixed = state(entry.command);
                EXPECT_TRUE(fixed.enabled && fixed.visible) << entry.text;
                EXPECT_EQ(fixed.text, QString::fromUtf8(entry.text));
            }
        }
    }
}

TEST(Commands, InspectorToggleShowsOnlyOnTheRecorderPageAndBreakpointNamesTheSelectedStep)
{
    ModelHarness harness;
    AppModel& model = harness.start(false);
    for (WorkspacePage page : allWorkspacePages) {
        model.setPage(page);
        EXPECT_EQ(Commands::evaluate(model, Command::ToggleInspector).visible, page == WorkspacePage::Recorder);
        EXPECT_TRUE(Commands::evaluate(model, Command::ToggleInspector).enabled);
    }

    MacroStep marked = Keyloom::Test::step(StepKind::MouseMove);
    marked.breakpoint = true;
    AppModelTestAccess::append(model, {Keyloom::Test::step(StepKind::Delay), marked});
    const auto breakpoint = [&] { return Commands::evaluate(model, Command::Breakpoint); };
    EXPECT_EQ(breakpoint().buttonText, "Add breakpoint") << "nothing selected";
    model.setSelection(model.document().steps[1].id);
    EXPECT_EQ(breakpoint().buttonText, "Remove breakpoint");
    EXPECT_EQ(breakpoint().text, "Toggle breakpoint") << "the step table's menu keeps its words";
    model.setSelection(model.document().steps[0].id);
    EXPECT_EQ(breakpoint().buttonText, "Add breakpoint");
}

// Each command is one action, whichever surface shows it, and every surface follows it as the model changes.
TEST(Commands, EverySurfaceShowsTheOneActionOfItsCommand)
{
    Keyloom::Test::ViewHarness harness;
    WorkspaceView& window = harness.open(false);
    AppModel& model = *harness.model;
    Commands& commands = Commands::of(model);
    EXPECT_EQ(&Commands::of(model), &commands);
    MenuBarView tray(model, std::make_shared<QtShell>());
    auto* page = window.findChild<RecorderPage*>();
    ASSERT_NE(page, nullptr);

    std::map<QString, QAction*> menuItems;
    for (QAction* menu : window.menuBar()->actions()) {
        for (QAction* item : menu->menu()->actions()) {
            if (!item->isSeparator()) {
                menuItems[item->text()] = item;
            }
        }
    }
    const std::pair<const char*, Command> inMenus[] = {
        {"New Macro", Command::NewMacro},
        {"Save", Command::Save},
        {"Undo", Command::Undo},
        {"Record / Stop Recording", Command::MacroRecord},
        {"Playback Options\u2026", Command::MacroPlaybackOptions},
        {"Keyloom Guide", Command::Guide},
    };
    for (const auto& [text, command] : inMenus) {
        EXPECT_EQ(menuItems[QString::fromUtf8(text)], commands.action(command)) << text;
    }
    const QList<QAction*> toolbar = window.findChild<QToolBar*>("toolbar")->actions();
    EXPECT_EQ(toolbar, (QList<QAction*>{commands.action(Command::NewMacro), commands.action(Command::OpenMacro),
                                        commands.action(Command::Save), commands.action(Command::ToggleInspector)}));
    EXPECT_EQ(tray.item(MenuBarView::Item::Record), commands.action(Command::Record));
    EXPECT_EQ(tray.item(MenuBarView::Item::Play), commands.action(Command::PlayPause));
    EXPECT_EQ(tray.item(MenuBarView::Item::Stop), commands.action(Command::Stop));

    // Idle with two steps, then recording, then playing: the tray, the transport bar and the menus agree.
    AppModelTestAccess::append(model, {Keyloom::Test::step(StepKind::MouseMove), Keyloom::Test::step(StepKind::Delay)});
    model.setSelection(model.document().steps[0].id);
    EXPECT_TRUE(page->playButton()->isEnabled());
    EXPECT_FALSE(page->stopButton()->isEnabled());
    EXPECT_TRUE(page->optionsButton()->isEnabled());

    AppModelTestAccess::setRunState(model, RunState::Recording);
    EXPECT_EQ(tray.item(MenuBarView::Item::Record)->text(), "Finish Recording");
    EXPECT_EQ(page->recordButton()->text(), "Finish recording");
    EXPECT_EQ(page->recordButton()->accessibleName(), "Finish recording");
    EXPECT_TRUE(page->recordButton()->isEnabled());
    EXPECT_FALSE(page->playButton()->isEnabled());
    EXPECT_FALSE(tray.item(MenuBarView::Item::Play)->isEnabled());
    EXPECT_TRUE(page->stopButton()->isEnabled());
    EXPECT_FALSE(page->saveButton()->isEnabled());
    EXPECT_FALSE(menuItems["Save"]->isEnabled());
    EXPECT_FALSE(page->undoButton()->isEnabled());
    EXPECT_FALSE(page->firstRecordingButton()->isEnabled());
    // Menus rather than commands: disabled as a whole while busy.
    EXPECT_FALSE(page->optionsButton()->isEnabled());
    EXPECT_FALSE(page->addButton()->isEnabled());
    EXPECT_TRUE(menuItems["Record / Stop Recording"]->isEnabled());
    EXPECT_TRUE(page->recoveryBanner()->findChild<QPushButton*>()->isEnabled());
    for (QAction* entry :
         page->contextMenuAt(page->table()->visualRect(page->table()->model()->index(0, 0)).center())->actions()) {
        EXPECT_TRUE(entry->isEnabled()) << entry->text().toStdString();
    }

    AppModelTestAccess::setRunState(model, RunState::Playing);
    EXPECT_EQ(page->recordButton()->text(), "Record");
    EXPECT_FALSE(page->recordButton()->isEnabled());
    EXPECT_EQ(page->playButton()->text(), "Pause");
    // The button draws the command's symbol in its own text colour.
    EXPECT_EQ(page->playButton()->property("keyloomSymbol"),
              commands.action(Command::PlayPause)->property("keyloomSymbol"));
    EXPECT_EQ(page->playButton()->property("keyloomSymbol").toString(), "pause.fill");
    EXPECT_EQ(tray.item(MenuBarView::Item::Play)->text(), "Pause");
    AppModelTestAccess::setRunState(model, RunState::Paused);
    EXPECT_EQ(page->playButton()->text(), "Resume");
    EXPECT_EQ(page->playButton()->accessibleName(), "Resume");

    AppModelTestAccess::setRunState(model, RunState::Idle);
    EXPECT_EQ(page->playButton()->text(), "Play");
    EXPECT_TRUE(page->saveButton()->isEnabled());
    EXPECT_TRUE(page->optionsButton()->isEnabled());
}

TEST(Commands, IconOnlySurfacesAreNamedByTheirHelpText)
{
    Keyloom::Test::ViewHarness harness;
    WorkspaceView& window = harness.open(false);
    auto* toolbar = window.findChild<QToolBar*>("toolbar");
    QStringList names;
    for (QAction* item : toolbar->actions()) {
        names << toolbar->widgetForAction(item)->accessibleName();
    }
    EXPECT_EQ(names, (QStringList{"New macro (Ctrl+N)", "Open macro (Ctrl+O)", "Save macro (Ctrl+S)",
                                  "Show or hide action inspector"}));
    auto* page = window.findChild<RecorderPage*>();
    EXPECT_EQ(page->undoButton()->toolTip(), "Undo");
    EXPECT_EQ(page->undoButton()->accessibleName(), "Undo");
    EXPECT_EQ(page->redoButton()->accessibleName(), "Redo");
    EXPECT_TRUE(page->undoButton()->text().isEmpty()) << "the symbol alone";
    // Menus show words only, but for the red mark of "Delete action".
    for (const CommandRow& entry : Commands::table()) {
        EXPECT_EQ(Commands::of(*harness.model).action(entry.command)->isIconVisibleInMenu(),
                  entry.command == Command::DeleteStep)
            << entry.text;
    }
}

} // namespace
} // namespace Keyloom
