#include "app/model/AppModel.h"
#include "core/Storage.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/support/app/DocumentSignals.h"
#include "tests/support/app/ModelHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace Keyloom {
namespace {

namespace fs = std::filesystem;
using Test::DocumentSignals;
using Test::ModelHarness;

// Five mouse moves at x = 0 … 4, unchanged and with an empty history: the start of every case.
AppModel& fiveSteps(ModelHarness& h)
{
    AppModel& model = h.start(false);
    std::vector<MacroStep> steps;
    for (int i = 0; i < 5; ++i) {
        MacroStep s = Keyloom::Test::step(StepKind::MouseMove);
        s.x = i;
        steps.push_back(s);
    }
    AppModelTestAccess::append(model, steps);
    AppModelTestAccess::setDirty(model, false);
    return model;
}

void select(AppModel& model, std::size_t index)
{
    model.setSelection(model.document().steps.at(index).id);
}

std::vector<double> xs(const AppModel& model)
{
    std::vector<double> out;
    for (const MacroStep& s : model.document().steps) {
        out.push_back(s.x);
    }
    return out;
}

MacroDocument windowsDocument(std::int64_t virtualKey)
{
    MacroStep key = Keyloom::Test::step(StepKind::KeyDown);
    key.virtualKey = virtualKey;
    MacroDocument d = Keyloom::Test::document({key});
    d.formatVersion = 1;
    d.platform = "Windows";
    d.coordinateSystem = "windowsPixels";
    d.keyboardLayout = "00000409";
    return d;
}

// Puts a Windows document in place through undo's own path: a commit whose snapshot is then replaced.
void loadWindowsDocument(AppModel& model, std::int64_t virtualKey)
{
    AppModelTestAccess::history(model).pushEncoded(MacroStorage::encode(windowsDocument(virtualKey)));
    model.undo();
    AppModelTestAccess::history(model) = History();
    AppModelTestAccess::setDirty(model, false);
}

DocumentChange renameTo(std::string name)
{
    return {[name](MacroDocument& d) { d.name = name; }, DocumentChange::Signal::DocumentMetaChanged};
}

struct Case
{
    std::string name;
    std::function<void(AppModel&)> setup;
    std::function<void(AppModel&)> operation;
    int pastDelta; // snapshots stored (negative: taken back by undo)
    bool dirty;    // after the operation
    int versionDelta;
    std::vector<std::string> emitted;
    std::function<void(AppModel&)> check = [](AppModel&) {};
};

void none(AppModel&) {}

constexpr int historyEmptied = -1000;

// A saved macro of two steps beside the data folder, and a changed document with one undo step.
fs::path besideData(const AppModel& m, const std::string& name)
{
    return m.directory().parent_path() / name;
}

void changedWithFiles(AppModel& m)
{
    MacroStorage::save(
        Keyloom::Test::document({Keyloom::Test::step(StepKind::Delay), Keyloom::Test::step(StepKind::Delay)}),
        besideData(m, "other.klom"), true);
    MacroStorage::save(Keyloom::Test::document({Keyloom::Test::step(StepKind::Comment)}),
                       m.directory() / "Recovery.klom", true);
    AppModelTestAccess::commit(m, renameTo("Changed"));
}

TEST(AppModelEditing, EveryOperationStoresMarksCountsAndSignalsAsTabled)
{
    const MacroStep edited = [] {
        MacroStep s = Keyloom::Test::step(StepKind::TypeText);
        s.text = "hello";
        return s;
    }();
    const std::vector<Case> cases = {
        {"commit",
         none,
         [](AppModel& m) { AppModelTestAccess::commit(m, renameTo("Renamed")); },
         1,
         true,
         1,
         {"documentMetaChanged"},
         [](AppModel& m) { EXPECT_EQ(m.document().name, "Renamed"); }},
        {"commit that changes nothing",
         none,
         [](AppModel& m) {
             AppModelTestAccess::commit(m, {{}, DocumentChange::Signal::StepChanged, 0});
         },
         1,
         true,
         1,
         {"stepChanged(0)"}},
        {"saveEdit of a step in the document replaces it in place",
         [](AppModel& m) { m.setEditing(m.document().steps[2]); },
         [](AppModel& m) {
             MacroStep s = m.document().steps[2];
             s.x = 42;
             m.saveEdit(s);
         },
         1,
         true,
         1,
         {"stepChanged(2)"},
         [](AppModel& m) {
             EXPECT_EQ(xs(m), (std::vector<double>{0, 1, 42, 3, 4}));
             EXPECT_EQ(m.selectedIndex(), 2u);
             EXPECT_FALSE(m.editing());
         }},
        {"saveEdit of a vanished id appends",
         [&](AppModel& m) { m.setEditing(edited); },
         [&](AppModel& m) { m.saveEdit(edited); },
         1,
         true,
         1,
         {"stepsInserted(5,1)"},
         [&](AppModel& m) {
             ASSERT_EQ(m.document().steps.size(), 6u);
             EXPECT_EQ(m.document().steps[5], edited);
             EXPECT_EQ(m.selectedIndex(), 5u);
             EXPECT_FALSE(m.editing());
         }},
        {"move up",
         [](AppModel& m) { select(m, 2); },
         [](AppModel& m) { m.move(-1); },
         1,
         true,
         1,
         {"stepsMoved(2,1)"},
         [](AppModel& m) {
             EXPECT_EQ(xs(m), (std::vector<double>{0, 2, 1, 3, 4}));
             EXPECT_EQ(m.selectedIndex(), 1u) << "the selection follows the step";
         }},
        {"move down",
         [](AppModel& m) { select(m, 2); },
         [](AppModel& m) { m.move(1); },
         1,
         true,
         1,
         {"stepsMoved(2,3)"},
         [](AppModel& m) {
             EXPECT_EQ(xs(m), (std::vector<double>{0, 1, 3, 2, 4}));
         }},
        {"move up at the first step",
         [](AppModel& m) { select(m, 0); },
         [](AppModel& m) { m.move(-1); },
         0,
         false,
         0,
         {}},
        {"move down at the last step",
         [](AppModel& m) { select(m, 4); },
         [](AppModel& m) { m.move(1); },
         0,
         false,
         0,
         {}},
        {"duplicate step 3 of 5",
         [](AppModel& m) { select(m, 2); },
         [](AppModel& m) { m.duplicate(); },
         1,
         true,
         1,
         {"stepsInserted(3,1)"},
         [](AppModel& m) {
             const auto& steps = m.document().steps;
             ASSERT_EQ(steps.size(), 6u);
             EXPECT_EQ(m.selectedIndex(), 3u);
             EXPECT_NE(steps[3].id, steps[2].id);
             MacroStep copy = steps[3];
             copy.id = steps[2].id;
             EXPECT_EQ(copy, steps[2]);
         }},
        {"breakpoint",
         [](AppModel& m) { select(m, 1); },
         [](AppModel& m) { m.breakpoint(); },
         1,
         true,
         1,
         {"stepChanged(1)"},
         [](AppModel& m) { EXPECT_TRUE(m.document().steps[1].breakpoint); }},
        {"delete",
         [](AppModel& m) { select(m, 3); },
         [](AppModel& m) { m.deleteStep(); },
         1,
         true,
         1,
         {"stepsRemoved(3,1)"},
         [](AppModel& m) {
             EXPECT_EQ(xs(m), (std::vector<double>{0, 1, 2, 4}));
             EXPECT_FALSE(m.selection());
         }},
        {"move, duplicate, breakpoint and delete without a selection",
         none,
         [](AppModel& m) {
             m.move(1);
             m.duplicate();
             m.breakpoint();
             m.deleteStep();
         },
         0,
         false,
         0,
         {}},
        {"add Find image",
         none,
         [](AppModel& m) { m.add(StepKind::WaitImage); },
         0,
         false,
         0,
         {},
         [](AppModel& m) {
             ASSERT_TRUE(m.editing());
             EXPECT_EQ(m.editing()->kind, StepKind::WaitImage);
             EXPECT_EQ(m.editing()->width, 300);
             EXPECT_EQ(m.editing()->height, 200);
         }},
        {"add Screenshot",
         none,
         [](AppModel& m) { m.add(StepKind::Screenshot); },
         0,
         false,
         0,
         {},
         [](AppModel& m) {
             ASSERT_TRUE(m.editing());
             EXPECT_EQ(m.editing()->width, 300);
             EXPECT_EQ(m.editing()->height, 200);
         }},
        {"add Delay",
         none,
         [](AppModel& m) { m.add(StepKind::Delay); },
         0,
         false,
         0,
         {},
         [](AppModel& m) {
             ASSERT_TRUE(m.editing());
             EXPECT_EQ(m.editing()->width, 0);
             EXPECT_EQ(m.editing()->height, 0);
             EXPECT_NE(m.editing()->id, m.document().steps[0].id);
         }},
        {"editSelected",
         [](AppModel& m) { select(m, 4); },
         [](AppModel& m) { m.editSelected(); },
         0,
         false,
         0,
         {},
         [](AppModel& m) { EXPECT_EQ(m.editing(), m.document().steps[4]); }},
        {"editSelected without a selection closes the editor",
         [](AppModel& m) { m.add(StepKind::Delay); },
         [](AppModel& m) { m.editSelected(); },
         0,
         false,
         0,
         {},
         [](AppModel& m) { EXPECT_FALSE(m.editing()); }},
        {"useCurrentDisplays",
         none,
         [](AppModel& m) { m.useCurrentDisplays(); },
         0,
         true,
         1,
         {"documentMetaChanged"},
         [](AppModel& m) {
             EXPECT_EQ(m.document().displays, (std::vector<DisplaySnapshot>{{"MAIN", 0, 0, 1920, 1080, 1.0}}));
             EXPECT_EQ(m.document().keyboardLayout, "evdev/pc105/us/");
             EXPECT_EQ(m.status(), "Current layout acknowledged. Coordinates have not been moved.");
             EXPECT_EQ(m.state(), "Ready");
         }},
        {"undo",
         [](AppModel& m) { AppModelTestAccess::commit(m, renameTo("Renamed")); },
         [](AppModel& m) { m.undo(); },
         -1,
         true,
         1,
         {"documentReset"},
         [](AppModel& m) {
             EXPECT_EQ(m.document().name, "Untitled macro");
             EXPECT_EQ(m.history().future().size(), 1u);
         }},
        {"redo",
         [](AppModel& m) {
             AppModelTestAccess::commit(m, renameTo("Renamed"));
             m.undo();
         },
         [](AppModel& m) { m.redo(); },
         1,
         true,
         1,
         {"documentReset"},
         [](AppModel& m) {
             EXPECT_EQ(m.document().name, "Renamed");
             EXPECT_TRUE(m.history().future().empty());
         }},
        {"undo and redo with an empty history",
         none,
         [](AppModel& m) {
             m.undo();
             m.redo();
         },
         0,
         false,
         0,
         {}},
        {"an edit after an undo empties redo",
         [](AppModel& m) {
             AppModelTestAccess::commit(m, renameTo("A"));
             AppModelTestAccess::commit(m, renameTo("B"));
             m.undo();
         },
         [](AppModel& m) { AppModelTestAccess::commit(m, renameTo("C")); },
         1,
         true,
         1,
         {"documentMetaChanged"},
         [](AppModel& m) { EXPECT_FALSE(m.history().canRedo()); }},
        {"convert",
         [](AppModel& m) { loadWindowsDocument(m, 65); },
         [](AppModel& m) { m.convert(); },
         1,
         true,
         1,
         {"documentReset"},
         [](AppModel& m) {
             EXPECT_EQ(m.document().formatVersion, 2);
             EXPECT_EQ(m.document().keyboardLayout, "evdev/pc105/us/");
             EXPECT_EQ(m.document().displays.size(), 1u);
             EXPECT_FALSE(m.showConversion());
             EXPECT_EQ(m.status(), "Converted. Review all paths, window targets and coordinates before playing.");
             EXPECT_EQ(MacroStorage::decode(m.history().past().back(), false).formatVersion, 1);
         }},
        {"convert that fails keeps its snapshot",
         [](AppModel& m) { loadWindowsDocument(m, 112); },
         [](AppModel& m) { m.convert(); },
         1,
         false,
         0,
         {},
         [](AppModel& m) {
             EXPECT_EQ(m.state(), "Needs attention");
             EXPECT_TRUE(m.showConversion()) << "the sheet stays open";
             EXPECT_EQ(m.document().formatVersion, 1);
             EXPECT_EQ(MacroStorage::decode(m.history().past().back(), false), m.document());
         }},
        {"newMacro", changedWithFiles, [](AppModel& m) { m.newMacro(); }, historyEmptied, false, 1, {"documentReset"}},
        {"open",
         changedWithFiles,
         [](AppModel& m) { EXPECT_TRUE(m.open(besideData(m, "other.klom"))); },
         historyEmptied,
         false,
         1,
         {"documentReset"}},
        {"recover",
         changedWithFiles,
         [](AppModel& m) { m.recover(); },
         historyEmptied,
         true,
         1,
         {"documentReset"},
         [](AppModel& m) { EXPECT_EQ(m.document().steps[0].kind, StepKind::Comment); }},
        {"restoreArchived",
         changedWithFiles,
         [](AppModel& m) { m.restoreArchived(besideData(m, "other.klom")); },
         historyEmptied,
         true,
         1,
         {"documentReset"}},
        {"save keeps the history",
         changedWithFiles,
         [](AppModel& m) {
             AppModelTestAccess::setPath(m, besideData(m, "Changed.klom"));
             EXPECT_TRUE(m.save({}));
         },
         0,
         false,
         1,
         {"documentMetaChanged"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        AppModel& model = fiveSteps(h);
        c.setup(model);
        if (c.name.starts_with("convert")) {
            model.setShowConversion(true);
        }
        const std::size_t past = model.history().past().size();
        const std::int64_t version = model.editVersion();
        DocumentSignals announced(model);
        c.operation(model);
        if (c.pastDelta == historyEmptied) {
            EXPECT_FALSE(model.history().canUndo());
            EXPECT_FALSE(model.history().canRedo());
        } else {
            EXPECT_EQ(static_cast<int>(model.history().past().size()) - static_cast<int>(past), c.pastDelta);
        }
        EXPECT_EQ(model.dirty(), c.dirty);
        EXPECT_EQ(model.editVersion() - version, c.versionDelta);
        EXPECT_EQ(announced.seen, c.emitted);
        c.check(model);
    }
}

TEST(AppModelEditing, BusyRefusesEveryEditSilently)
{
    using Flag = void (*)(AppModel&, bool);
    const std::vector<std::pair<std::string, Flag>> flags = {{"recording", &AppModelTestAccess::setRecording},
                                                             {"playing", &AppModelTestAccess::setPlaying},
                                                             {"working", &AppModelTestAccess::setWorking}};
    const std::vector<std::pair<std::string, std::function<void(AppModel&)>>> operations = {
        {"commit", [](AppModel& m) { EXPECT_FALSE(AppModelTestAccess::commit(m, renameTo("x"))); }},
        {"saveEdit",
         [](AppModel& m) {
             MacroStep s = m.document().steps[2];
             s.x = 99;
             m.saveEdit(s);
             EXPECT_EQ(m.selectedIndex(), 1u);
             EXPECT_TRUE(m.editing()) << "the sheet stays open with the edit";
         }},
        {"add",
         [](AppModel& m) {
             m.add(StepKind::Delay);
             EXPECT_EQ(m.editing()->kind, StepKind::MouseMove);
         }},
        {"editSelected",
         [](AppModel& m) {
             m.editSelected();
             EXPECT_EQ(m.editing()->id, m.document().steps[2].id);
         }},
        {"move", [](AppModel& m) { m.move(1); }},
        {"duplicate",
         [](AppModel& m) {
             m.duplicate();
             ASSERT_TRUE(m.selection());
             EXPECT_FALSE(m.selectedIndex()) << "selects the copy that was never inserted";
         }},
        {"breakpoint", [](AppModel& m) { m.breakpoint(); }},
        {"delete",
         [](AppModel& m) {
             m.deleteStep();
             EXPECT_FALSE(m.selection());
         }},
        {"undo", [](AppModel& m) { m.undo(); }},
        {"redo", [](AppModel& m) { m.redo(); }},
        {"useCurrentDisplays", [](AppModel& m) { m.useCurrentDisplays(); }},
        {"convert", [](AppModel& m) { m.convert(); }},
    };
    for (const auto& [flagName, setFlag] : flags) {
        for (const auto& [name, operation] : operations) {
            SCOPED_TRACE(flagName + " " + name);
            ModelHarness h;
            AppModel& model = fiveSteps(h);
            AppModelTestAccess::commit(model, renameTo("A"));
            AppModelTestAccess::commit(model, renameTo("B"));
            model.undo();
            model.setEditing(model.document().steps[2]);
            select(model, 1);
            const std::string before = MacroStorage::encode(model.document());
            const auto past = model.history().past();
            const auto future = model.history().future();
            const bool dirty = model.dirty();
            const std::int64_t version = model.editVersion();
            const std::string status = model.status();
            setFlag(model, true);
            DocumentSignals announced(model);
            operation(model);
            EXPECT_EQ(MacroStorage::encode(model.document()), before);
            EXPECT_EQ(model.history().past(), past);
            EXPECT_EQ(model.history().future(), future);
            EXPECT_EQ(model.dirty(), dirty);
            EXPECT_EQ(model.editVersion(), version);
            EXPECT_EQ(model.status(), status);
            EXPECT_FALSE(model.error());
            EXPECT_TRUE(model.logs().empty());
            EXPECT_TRUE(announced.seen.empty());
        }
    }
}

TEST(AppModelEditing, TheHundredAndFirstEditDropsTheOldestSnapshot)
{
    ModelHarness h;
    AppModel& model = fiveSteps(h);
    for (int i = 0; i < 100; ++i) {
        AppModelTestAccess::commit(model, renameTo("edit " + std::to_string(i)));
    }
    ASSERT_EQ(model.history().past().size(), 100u);
    EXPECT_EQ(MacroStorage::decode(model.history().past().front(), false).name, "Untitled macro");
    AppModelTestAccess::commit(model, renameTo("edit 100"));
    EXPECT_EQ(model.history().past().size(), 100u);
    EXPECT_EQ(MacroStorage::decode(model.history().past().front(), false).name, "edit 0");
    for (int i = 0; i < 100; ++i) {
        model.undo();
    }
    EXPECT_EQ(model.document().name, "edit 0") << "at most 100 undo steps";
    EXPECT_FALSE(model.history().canUndo());
}

// What every failed edit must leave as it was.
struct Unchanged
{
    explicit Unchanged(const AppModel& m)
        : document(m.document()), past(m.history().past()), future(m.history().future()), dirty(m.dirty()),
          version(m.editVersion())
    {
    }
    void expectSame(const AppModel& m) const
    {
        EXPECT_TRUE(m.document() == document);
        EXPECT_EQ(m.history().past(), past);
        EXPECT_EQ(m.history().future(), future);
        EXPECT_EQ(m.dirty(), dirty);
        EXPECT_EQ(m.editVersion(), version);
    }
    MacroDocument document;
    std::deque<std::string> past, future;
    bool dirty;
    std::int64_t version;
};

TEST(AppModelEditing, UndoOfASnapshotThatNoLongerDecodesFailsAndChangesNothing)
{
    ModelHarness h;
    AppModel& model = fiveSteps(h);
    AppModelTestAccess::commit(model, renameTo("A"));
    AppModelTestAccess::commit(model, renameTo("B"));
    model.undo();
    // A snapshot cut short, as a fault in memory or in the encoder would leave it; pushing empties redo.
    AppModelTestAccess::history(model).pushEncoded("{\"steps\":[{\"kind\":");
    const Unchanged before(model);
    DocumentSignals announced(model);
    model.undo();
    before.expectSame(model);
    EXPECT_TRUE(announced.seen.empty());
    EXPECT_EQ(model.state(), "Needs attention");
    EXPECT_TRUE(model.error());
    EXPECT_EQ(model.status(), *model.error());
    EXPECT_EQ(model.logs().size(), 1u);
}

TEST(AppModelEditing, ADocumentTooLargeToSnapshotRefusesCommitAndConvert)
{
    for (const std::string name : {"commit", "convert"}) {
        SCOPED_TRACE(name);
        ModelHarness h;
        AppModel& model = fiveSteps(h);
        MacroStep huge = Keyloom::Test::step(StepKind::TypeText);
        huge.text.assign(static_cast<std::size_t>(MacroStorage::maxBytes), 'a');
        AppModelTestAccess::append(model, {huge});
        AppModelTestAccess::setDirty(model, false);
        const Unchanged before(model);
        DocumentSignals announced(model);
        if (name == "commit") {
            EXPECT_FALSE(AppModelTestAccess::commit(model, renameTo("x")));
        } else {
            model.convert();
        }
        before.expectSame(model);
        EXPECT_TRUE(announced.seen.empty());
        EXPECT_EQ(model.status(), "Macro exceeds the 32 MB resource limit.");
        EXPECT_EQ(model.error(), "Macro exceeds the 32 MB resource limit.");
        EXPECT_EQ(model.state(), "Needs attention");
    }
}

TEST(AppModelEditing, UndoAfterSaveMarksTheDocumentChangedAndKeepsTheSelection)
{
    ModelHarness h;
    AppModel& model = fiveSteps(h);
    select(model, 3);
    const Uuid removed = *model.selection();
    model.deleteStep();
    AppModelTestAccess::setDirty(model, false); // as a save would leave it
    model.undo();
    EXPECT_TRUE(model.dirty());
    EXPECT_EQ(model.document().steps[3].id, removed);
    EXPECT_FALSE(model.selection()) << "undo does not select the step it brings back";
}

TEST(AppModelEditing, WritesLeaveADocumentHeldElsewhereAsItWas)
{
    ModelHarness h;
    AppModel& model = fiveSteps(h);
    const std::shared_ptr<const MacroDocument> held = model.documentPointer();
    const MacroDocument copy = *held;
    select(model, 0);
    model.deleteStep();
    EXPECT_EQ(*held, copy);
    EXPECT_EQ(model.document().steps.size(), 4u);
}

TEST(AppModelEditing, ReadingAStepLeavesADocumentHeldElsewhereUntouched)
{
    // A run, an autosave or an export reads the document it took on its own thread: opening a step in the editor
    // or duplicating it only reads that step, and must not replace it in the held document's steps.
    const std::pair<const char*, std::function<void(AppModel&)>> operations[] = {
        {"edit", [](AppModel& m) { m.editSelected(); }},
        {"duplicate", [](AppModel& m) { m.duplicate(); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        ModelHarness h;
        AppModel& model = fiveSteps(h);
        select(model, 2);
        const std::shared_ptr<const MacroDocument> held = model.documentPointer();
        const MacroStep* before = &held->steps[2];
        operation(model);
        EXPECT_EQ(&held->steps[2], before);
    }
}

TEST(AppModelEditing, SelectedStepIsFoundByItsIdentifierWhateverTheIndexRemembered)
{
    ModelHarness h;
    AppModel& m = fiveSteps(h);
    std::vector<Uuid> ids;
    for (const MacroStep& s : m.document().steps) {
        ids.push_back(s.id);
    }
    m.setSelection(ids[3], 0);
    EXPECT_EQ(m.selectedIndex(), 3u) << "a wrong index is not trusted";

    m.move(-1);
    EXPECT_EQ(m.selectedIndex(), 2u);
    m.undo();
    EXPECT_EQ(m.selectedIndex(), 3u) << "a replaced document is searched again";
    m.redo();
    EXPECT_EQ(m.selectedIndex(), 2u);

    select(m, 0);
    m.duplicate();
    EXPECT_EQ(m.selectedIndex(), 1u);
    m.setSelection(ids[3]);
    EXPECT_EQ(m.selectedIndex(), 3u);

    m.deleteStep();
    m.setSelection(ids[3]);
    EXPECT_FALSE(m.selectedIndex()) << "a deleted step";
    EXPECT_FALSE(m.selectedIndex());
    m.undo();
    EXPECT_EQ(m.selectedIndex(), 3u) << "undo brings it back";
}

} // namespace
} // namespace Keyloom
