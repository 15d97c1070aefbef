#include "app/model/AppModel.h"
#include "core/Storage.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/support/app/DocumentSignals.h"
#include "tests/support/app/ModelHarness.h"

#include <gtest/gtest.h>

#include <functional>

namespace Keyloom {
namespace {

namespace fs = std::filesystem;
using Panel = Test::FakePanels::Panel;
using Test::DocumentSignals;
using Test::ModelHarness;

MacroDocument named(const std::string& name, int steps, std::int64_t version = 2)
{
    MacroDocument d;
    d.name = name;
    for (int i = 0; i < steps; ++i) {
        MacroStep s = Keyloom::Test::step(StepKind::MouseMove);
        s.x = i;
        d.steps.push_back(s);
    }
    if (version == 1) {
        d.formatVersion = 1;
        d.platform = "Windows";
        d.coordinateSystem = "windowsPixels";
    }
    return d;
}

fs::path writeMacro(const fs::path& file, const MacroDocument& d)
{
    MacroStorage::save(d, file, true);
    return file;
}

std::size_t preservedCount(const AppModel& model)
{
    return model.archives().size();
}

// A model on its data folder (lock held, as at a real start) with a changed document of three steps.
AppModel& changed(ModelHarness& h)
{
    AppModel& model = h.start();
    AppModelTestAccess::append(model, named("", 3).steps.toVector());
    model.setSelection(model.document().steps[0].id);
    return model;
}

TEST(AppModelFiles, NewMacroPreservesAChangedDocumentAndStartsClean)
{
    for (bool dirty : {true, false}) {
        SCOPED_TRACE(dirty ? "changed" : "clean");
        ModelHarness h;
        AppModel& model = changed(h);
        AppModelTestAccess::setDirty(model, dirty);
        AppModelTestAccess::commit(
            model, {[](MacroDocument& d) { d.name = "Old"; }, DocumentChange::Signal::DocumentMetaChanged});
        AppModelTestAccess::setDirty(model, dirty);
        Keyloom::Test::writeFile(h.data() / "Recovery.klom", "x");
        model.setEditing(model.document().steps[0]);
        model.setShowOptions(true);
        model.setShowConversion(true);
        model.setPage(WorkspacePage::Settings);
        const std::int64_t version = model.editVersion();
        DocumentSignals announced(model);

        model.newMacro();

        EXPECT_EQ(preservedCount(model), dirty ? 1u : 0u);
        if (dirty) {
            EXPECT_EQ(MacroStorage::decode(MacroStorage::readBounded(model.archives()[0]), false).name, "Old");
        }
        EXPECT_FALSE(fs::exists(h.data() / "Recovery.klom"));
        EXPECT_EQ(model.status(), "New macro. Press Record to begin.");
        EXPECT_EQ(model.document().name, "Untitled macro");
        EXPECT_TRUE(model.document().steps.empty());
        EXPECT_EQ(model.document().displays, h.fakes.desktop->displays());
        EXPECT_EQ(model.document().keyboardLayout, "evdev/pc105/us/");
        EXPECT_FALSE(model.path());
        EXPECT_FALSE(model.dirty());
        EXPECT_FALSE(model.selection());
        EXPECT_FALSE(model.history().canUndo());
        EXPECT_EQ(model.page(), WorkspacePage::Recorder);
        EXPECT_EQ(model.editVersion(), version + 1);
        EXPECT_EQ(announced.seen, std::vector<std::string>{"documentReset"});
        EXPECT_FALSE(model.editing()) << "open sheets close without committing";
        EXPECT_FALSE(model.showOptions());
        EXPECT_FALSE(model.showConversion());
    }
}

TEST(AppModelFiles, OpenShowsTheFormatAndRemembersTheFile)
{
    struct Case
    {
        std::string name;
        std::int64_t version;
        std::string file;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"version 2", 2, "mine.klom", "Macro opened. Review its actions before playback."},
        {"version 1", 1, "theirs.klom", "Windows macro opened. Review and convert before playback."},
        {"JSON file", 2, "export.json", "Macro opened. Review its actions before playback."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        AppModel& model = changed(h);
        AppModelTestAccess::commit(
            model, {[](MacroDocument& d) { d.name = "x"; }, DocumentChange::Signal::DocumentMetaChanged});
        const fs::path file = writeMacro(h.dir / c.file, named("Report", 4, c.version));
        const std::int64_t version = model.editVersion();
        DocumentSignals announced(model);

        EXPECT_TRUE(model.open(file));

        EXPECT_EQ(model.status(), c.status);
        EXPECT_EQ(model.document().steps.size(), 4u);
        EXPECT_EQ(model.document().formatVersion, c.version);
        EXPECT_EQ(model.path(), file);
        EXPECT_FALSE(model.dirty());
        EXPECT_FALSE(model.selection());
        EXPECT_FALSE(model.history().canUndo());
        EXPECT_EQ(model.editVersion(), version + 1);
        EXPECT_EQ(announced.seen, std::vector<std::string>{"documentReset"});
        EXPECT_EQ(model.settings().recent, std::vector<std::string>{file.string()});
        EXPECT_EQ(AppSettings::decode(MacroStorage::readBounded(h.data() / "Settings.json")).recent,
                  model.settings().recent);
        EXPECT_EQ(preservedCount(model), 1u) << "the changed document was preserved first";
    }
}

TEST(AppModelFiles, AFileThatFailsLeavesTheOldDocumentOpen)
{
    struct Case
    {
        std::string name;
        std::function<fs::path(const fs::path& dir)> make;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"fails validation",
         [](const fs::path& dir) {
             return writeMacro(dir / "bad.klom", Keyloom::Test::document({Keyloom::Test::step(StepKind::EndIf)}));
         },
         "Action 1: Block ending has no matching start."},
        {"missing", [](const fs::path& dir) { return dir / "missing.klom"; }, ""},
        {"not JSON",
         [](const fs::path& dir) {
             Keyloom::Test::writeFile(dir / "text.klom", "hello");
             return dir / "text.klom";
         },
         ""},
        {"a folder",
         [](const fs::path& dir) {
             fs::create_directories(dir / "folder.klom");
             return dir / "folder.klom";
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        AppModel& model = changed(h);
        const fs::path file = c.make(h.dir.path());
        const MacroDocument before = model.document();
        const std::int64_t version = model.editVersion();
        EXPECT_FALSE(model.open(file));
        EXPECT_EQ(model.document(), before);
        EXPECT_TRUE(model.dirty());
        EXPECT_EQ(model.editVersion(), version);
        EXPECT_EQ(model.state(), "Needs attention");
        ASSERT_TRUE(model.error());
        if (!c.message.empty()) {
            EXPECT_EQ(*model.error(), c.message);
        }
        EXPECT_TRUE(model.settings().recent.empty());
        EXPECT_EQ(preservedCount(model), 1u) << "a failed open has still preserved the changed document";
    }
}

TEST(AppModelFiles, RecentListMovesToTheFrontWithoutDuplicatesAndKeepsThirty)
{
    ModelHarness h;
    AppModel& model = h.start();
    std::vector<fs::path> files;
    for (int i = 0; i < 31; ++i) {
        std::string name = "m";
        name += std::to_string(i);
        name += ".klom";
        files.push_back(writeMacro(h.dir / name, named("m", 1)));
    }
    ASSERT_TRUE(model.open(files[0]));
    ASSERT_TRUE(model.open(files[1]));
    ASSERT_TRUE(model.open(files[0]));
    EXPECT_EQ(model.settings().recent, (std::vector<std::string>{files[0].string(), files[1].string()}));
    for (int i = 1; i < 31; ++i) {
        ASSERT_TRUE(model.open(files[static_cast<std::size_t>(i)]));
    }
    ASSERT_EQ(model.settings().recent.size(), 30u);
    EXPECT_EQ(model.settings().recent.front(), files[30].string());
    EXPECT_EQ(model.settings().recent.back(), files[1].string()) << "the 31st file pushed the oldest out";
}

TEST(AppModelFiles, AFileNamedInAnotherEncodingOpensAndSavesButStaysOutOfTheRecentList)
{
    ModelHarness h;
    AppModel& model = h.start();
    const fs::path plain = writeMacro(h.dir / "plain.klom", named("plain", 1));
    // "café.klom" as Latin-1 names it: the byte E9 alone is not UTF-8.
    const fs::path latin1 = writeMacro(h.dir / std::string("caf\xE9.klom"), named("latin", 2));
    ASSERT_TRUE(model.open(plain));
    ASSERT_TRUE(model.open(latin1));
    EXPECT_EQ(model.document().name, "latin");
    EXPECT_EQ(model.path(), std::optional<fs::path>(latin1));
    AppModelTestAccess::append(model, named("", 1).steps.toVector());
    ASSERT_TRUE(model.save(SaveRequest{.choose = false}));
    const MacroDocument saved = MacroStorage::decode(MacroStorage::readBounded(latin1), true);
    EXPECT_EQ(saved.steps.size(), 3u);
    EXPECT_EQ(saved.name, "caf\uFFFD") << "the document's name is text";

    EXPECT_FALSE(model.error()) << *model.error();
    EXPECT_EQ(model.settings().recent, std::vector<std::string>{plain.string()});
    EXPECT_EQ(AppSettings::decode(MacroStorage::readBounded(h.data() / "Settings.json")).recent,
              std::vector<std::string>{plain.string()});
    ASSERT_FALSE(model.logs().empty());
    EXPECT_NE(model.logs().back().find("not valid UTF-8"), std::string::npos) << model.logs().back();
}

TEST(AppModelFiles, SaveAsksForAFileOnlyWhenItMust)
{
    struct Case
    {
        std::string name;
        bool hasPath;
        bool choose;
        bool panel;
    };
    const std::vector<Case> cases = {
        {"Save without a file", false, false, true},
        {"Save with a file", true, false, false},
        {"Save As with a file", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        AppModel& model = h.start();
        const fs::path existing = writeMacro(h.dir / "existing.json", named("existing", 2));
        if (c.hasPath) {
            ASSERT_TRUE(model.open(existing));
        }
        AppModelTestAccess::commit(
            model, {[](MacroDocument& d) { d.name = "Weekly"; }, DocumentChange::Signal::DocumentMetaChanged});
        const fs::path chosen = h.dir / "Chosen name.klom";
        h.fakes.panels->answer(Panel::SaveMacro, chosen);
        int depthWhileOpen = 0;
        h.fakes.panels->whileOpen = [&] { depthWhileOpen = model.modalDepth(); };
        Keyloom::Test::writeFile(h.data() / "Recovery.klom", "x");
        const std::int64_t version = model.editVersion();
        DocumentSignals announced(model);

        EXPECT_TRUE(model.save({.choose = c.choose}));

        const fs::path target = c.panel ? chosen : existing;
        ASSERT_EQ(h.fakes.panels->calls.size(), c.panel ? 1u : 0u);
        if (c.panel) {
            EXPECT_EQ(h.fakes.panels->calls[0].proposedName, "Weekly.klom");
            EXPECT_EQ(depthWhileOpen, 1);
        }
        EXPECT_EQ(model.modalDepth(), 0);
        const std::string name = target.stem().string();
        EXPECT_EQ(model.document().name, name);
        EXPECT_EQ(MacroStorage::decode(MacroStorage::readBounded(target), true).name, name);
        EXPECT_EQ(model.path(), target);
        EXPECT_FALSE(model.dirty());
        EXPECT_EQ(model.editVersion(), version + 1);
        EXPECT_EQ(announced.seen, std::vector<std::string>{"documentMetaChanged"});
        EXPECT_TRUE(model.history().canUndo()) << "the history stays";
        EXPECT_EQ(model.status(), "Macro saved.");
        EXPECT_FALSE(fs::exists(h.data() / "Recovery.klom"));
        EXPECT_EQ(model.settings().recent.front(), target.string());
    }
}

TEST(AppModelFiles, SaveThatCannotGoOnChangesNothing)
{
    struct Case
    {
        std::string name;
        std::function<void(ModelHarness&, AppModel&)> setup;
        std::optional<std::string> message; // nullopt: silent
        std::size_t panels;
    };
    const std::vector<Case> cases = {
        {"panel cancelled", [](ModelHarness&, AppModel&) {}, std::nullopt, 1},
        {"fails validation",
         [](ModelHarness&, AppModel& m) { AppModelTestAccess::append(m, {Keyloom::Test::step(StepKind::EndIf)}); },
         "Action 4: Block ending has no matching start.", 0},
        {"folder is a file",
         [](ModelHarness& h, AppModel&) {
             Keyloom::Test::writeFile(h.dir / "plain", "x");
             h.fakes.panels->answer(Panel::SaveMacro, h.dir / "plain" / "a.klom");
         },
         "", 1},
        {"busy", [](ModelHarness&, AppModel& m) { AppModelTestAccess::setPlaying(m, true); }, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        AppModel& model = changed(h);
        c.setup(h, model);
        const MacroDocument before = model.document();
        const std::int64_t version = model.editVersion();
        const std::string status = model.status();
        EXPECT_FALSE(model.save({}));
        EXPECT_EQ(h.fakes.panels->calls.size(), c.panels);
        EXPECT_EQ(model.document(), before);
        EXPECT_FALSE(model.path());
        EXPECT_TRUE(model.dirty());
        EXPECT_EQ(model.editVersion(), version);
        if (c.message) {
            ASSERT_TRUE(model.error());
            if (!c.message->empty()) {
                EXPECT_EQ(*model.error(), *c.message);
            }
        } else {
            EXPECT_FALSE(model.error());
            EXPECT_EQ(model.status(), status);
        }
    }
}

TEST(AppModelFiles, RecoverOpensTheFileChangedAndWithoutAPath)
{
    ModelHarness h;
    fs::create_directories(h.data());
    writeMacro(h.data() / "Recovery.klom", named("Unsaved", 7));
    AppModel& model = h.start();
    ASSERT_TRUE(model.recoveryAvailable());
    ASSERT_TRUE(model.open(writeMacro(h.dir / "a.klom", named("a", 1))));
    // Open set the pending file aside; put one back as if this start had found it.
    writeMacro(h.data() / "Recovery.klom", named("Unsaved", 7));
    AppModelTestAccess::setRecoveryAvailable(model, true);
    model.setSelection(model.document().steps[0].id);
    model.setShowOptions(true);
    const std::size_t preserved = preservedCount(model);
    DocumentSignals announced(model);

    model.recover();

    EXPECT_EQ(model.document().name, "Unsaved");
    EXPECT_EQ(model.document().steps.size(), 7u);
    EXPECT_TRUE(model.dirty());
    EXPECT_FALSE(model.path());
    EXPECT_FALSE(model.selection());
    EXPECT_FALSE(model.showOptions());
    EXPECT_FALSE(model.recoveryAvailable());
    EXPECT_EQ(model.status(), "Unsaved recording recovered. Save it when ready.");
    EXPECT_TRUE(fs::exists(h.data() / "Recovery.klom")) << "kept until the macro is saved";
    EXPECT_EQ(announced.seen, std::vector<std::string>{"documentReset"});
    EXPECT_EQ(preservedCount(model), preserved) << "the clean document needed no copy";

    // A recovery file that does not decode: reported, nothing else changes.
    Keyloom::Test::writeFile(h.data() / "Recovery.klom", "{\"steps\":");
    const MacroDocument before = model.document();
    AppModelTestAccess::setDirty(model, false);
    model.recover();
    EXPECT_EQ(model.document(), before);
    EXPECT_EQ(model.state(), "Needs attention");
}

TEST(AppModelFiles, RestoreKeepsThePreservedFileListed)
{
    ModelHarness h;
    AppModel& model = changed(h);
    AppModelTestAccess::commit(
        model, {[](MacroDocument& d) { d.name = "First"; }, DocumentChange::Signal::DocumentMetaChanged});
    model.newMacro();
    ASSERT_EQ(preservedCount(model), 1u);
    const fs::path preserved = model.archives()[0];
    const std::string status = model.status();

    model.restoreArchived(preserved);
    EXPECT_EQ(model.document().name, "First");
    EXPECT_TRUE(model.dirty());
    EXPECT_FALSE(model.path());
    EXPECT_FALSE(model.history().canUndo());
    EXPECT_EQ(model.status(), status);
    EXPECT_EQ(model.archives(), std::vector<fs::path>{preserved});

    // Restoring over a changed document preserves that one first: now two.
    model.restoreArchived(preserved);
    EXPECT_EQ(preservedCount(model), 2u);
}

TEST(AppModelFiles, ArchivesListsKlomFilesByName)
{
    ModelHarness h;
    AppModel& model = h.start(false);
    EXPECT_TRUE(model.archives().empty()) << "no folder yet";
    const fs::path folder = h.data() / "Recovered";
    fs::create_directories(folder / "D.klom.d");
    for (const char* name : {"C.klom", "A.klom", "B.KLOM", "B.klom.bak", "B.klom"}) {
        Keyloom::Test::writeFile(folder / name, "{}");
    }
    EXPECT_EQ(model.archives(), (std::vector<fs::path>{folder / "A.klom", folder / "B.klom", folder / "C.klom"}));

    fs::remove_all(folder);
    Keyloom::Test::writeFile(folder, "a file");
    EXPECT_TRUE(model.archives().empty());
}

TEST(AppModelFiles, APreserveFailureStopsEveryReplacementWithTheDocumentUnchanged)
{
    const std::vector<std::pair<std::string, std::function<void(AppModel&, const fs::path&)>>> operations = {
        {"new", [](AppModel& m, const fs::path&) { m.newMacro(); }},
        {"open", [](AppModel& m, const fs::path& file) { EXPECT_FALSE(m.open(file)); }},
        {"recover", [](AppModel& m, const fs::path&) { m.recover(); }},
        {"restore", [](AppModel& m, const fs::path& file) { m.restoreArchived(file); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        ModelHarness h;
        AppModel& model = changed(h);
        Keyloom::Test::writeFile(h.data() / "Recovered", "a file in the folder's place");
        writeMacro(h.data() / "Recovery.klom", named("pending", 1));
        const fs::path other = writeMacro(h.dir / "other.klom", named("other", 2));
        model.setEditing(model.document().steps[1]);
        const MacroDocument before = model.document();
        const std::int64_t version = model.editVersion();

        operation(model, other);

        EXPECT_EQ(model.document(), before);
        EXPECT_TRUE(model.dirty());
        EXPECT_EQ(model.editVersion(), version);
        EXPECT_EQ(model.state(), "Needs attention");
        EXPECT_TRUE(model.error());
        EXPECT_TRUE(model.editing()) << "nothing was replaced, so the editor stays";
        EXPECT_TRUE(fs::exists(h.data() / "Recovery.klom"));
    }
}

TEST(AppModelFiles, BusyRefusesTheFileCommands)
{
    ModelHarness h;
    AppModel& model = changed(h);
    const fs::path other = writeMacro(h.dir / "other.klom", named("other", 2));
    AppModelTestAccess::setRecording(model, true);
    const MacroDocument before = model.document();
    model.newMacro();
    EXPECT_FALSE(model.open(other));
    model.openDialog();
    EXPECT_FALSE(model.save({.choose = true}));
    model.recover();
    model.restoreArchived(other);
    EXPECT_EQ(model.document(), before);
    EXPECT_TRUE(h.fakes.panels->calls.empty());
    EXPECT_EQ(preservedCount(model), 0u);
    EXPECT_FALSE(model.error());
}

TEST(AppModelFiles, OpenDialogOpensTheChosenFileAndACancelDoesNothing)
{
    ModelHarness h;
    AppModel& model = h.start();
    model.openDialog();
    EXPECT_EQ(model.status(), AppModel::initialStatus);
    ASSERT_EQ(h.fakes.panels->calls.size(), 1u);
    EXPECT_EQ(h.fakes.panels->calls[0].panel, Panel::OpenMacro);

    const fs::path file = writeMacro(h.dir / "x.klom", named("x", 2));
    h.fakes.panels->answer(Panel::OpenMacro, file);
    h.fakes.panels->whileOpen = [&] { model.tick(); };
    model.openDialog();
    EXPECT_EQ(model.path(), file);
    EXPECT_EQ(model.ticks(), 0) << "the tick stays quiet while the panel is open";
    EXPECT_EQ(model.modalDepth(), 0);
}

TEST(AppModelFiles, OpenPanelStartsInTheFolderOfTheMacroLastOpenedOrSaved)
{
    ModelHarness h;
    AppModel& model = h.start();
    const auto& calls = h.fakes.panels->calls;
    model.openDialog();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls.back().folder.empty()) << "nothing used yet: the panel's usual place";

    fs::create_directories(h.dir / "opened");
    ASSERT_TRUE(model.open(writeMacro(h.dir / "opened" / "x.klom", named("x", 2))));
    model.openDialog();
    EXPECT_EQ(calls.back().folder, h.dir / "opened");

    fs::create_directories(h.dir / "saved");
    h.fakes.panels->answer(Panel::SaveMacro, h.dir / "saved" / "y.klom");
    ASSERT_TRUE(model.save({.choose = true}));
    model.openDialog();
    EXPECT_EQ(calls.back().folder, h.dir / "saved");

    fs::remove_all(h.dir / "saved");
    model.openDialog();
    EXPECT_TRUE(calls.back().folder.empty()) << "a folder since removed is not offered";
}

} // namespace
} // namespace Keyloom
