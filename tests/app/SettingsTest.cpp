#include "app/model/AppModel.h"
#include "app/model/AppSettings.h"
#include "core/Storage.h"
#include "tests/support/Builders.h"
#include "tests/support/app/ModelHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Keyloom {
namespace {

using Test::ModelHarness;
namespace fs = std::filesystem;

constexpr const char* scheduleId = "0F8E5C1A-3B2D-4C6E-9A7B-1D2E3F405162";

// A complete file whose every value differs from the defaults.
std::string fullFile()
{
    return std::string(R"({"keyboard":true,"moves":false,"hideWhileRunning":false,"recordCountdown":3,)") +
           R"("recordShortcut":{"keyCode":12,"modifiers":4352},"playShortcut":{"keyCode":13,"modifiers":4352},)" +
           R"("stopShortcut":{"keyCode":14,"modifiers":4352},"recent":["\/home\/a.klom","/home/b.klom"],)" +
           R"("schedules":[{"id":")" + scheduleId +
           R"(","name":"Daily report","path":"\/home\/a.klom","nextRun":789012345.125,"daily":true,)" +
           R"("enabled":true,"lastResult":"Not run yet"}]})";
}

AppSettings fullSettings()
{
    AppSettings s;
    s.keyboard = true;
    s.moves = false;
    s.hideWhileRunning = false;
    s.recordCountdown = 3;
    s.recordShortcut = {12, 0x1100};
    s.playShortcut = {13, 0x1100};
    s.stopShortcut = {14, 0x1100};
    s.recent = {"/home/a.klom", "/home/b.klom"};
    MacroSchedule schedule("Daily report", "/home/a.klom", 789012345.125, true);
    schedule.id = *Uuid::parse(scheduleId);
    s.schedules = {schedule};
    return s;
}

// The file with the first occurrence of `from` replaced by `to`.
std::string edited(const std::string& from, const std::string& to)
{
    std::string text = fullFile();
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

AppSettings readThroughModel(const std::string& file)
{
    ModelHarness h;
    fs::create_directories(h.data());
    Keyloom::Test::writeFile(h.data() / "Settings.json", file);
    return h.start(false).settings();
}

TEST(AppSettings, FileIsReadWholeOrNotAtAll)
{
    struct Case
    {
        std::string name;
        std::string file;
        bool read; // false: all nine defaults
    };
    std::vector<Case> cases = {
        {"complete", fullFile(), true},
        {"extra key", edited("{\"keyboard\"", "{\"theme\":\"dark\",\"keyboard\""), true},
        {"slash written plainly and escaped", fullFile(), true},
        {"countdown 3.0", edited("\"recordCountdown\":3", "\"recordCountdown\":3.0"), false},
        {"countdown 3.5", edited("\"recordCountdown\":3", "\"recordCountdown\":3.5"), false},
        {"countdown as text", edited("\"recordCountdown\":3", "\"recordCountdown\":\"3\""), false},
        {"key code beyond UInt32", edited("\"keyCode\":12", "\"keyCode\":4294967296"), false},
        {"negative modifiers", edited("\"modifiers\":4352", "\"modifiers\":-1"), false},
        {"shortcut without modifiers", edited(",\"modifiers\":4352}", "}"), false},
        {"bad UUID", edited(scheduleId, "not-a-uuid"), false},
        {"schedule without lastResult", edited(",\"lastResult\":\"Not run yet\"", ""), false},
        {"recent entry not text", edited("\"\\/home\\/a.klom\",", "7,"), false},
        {"key in another case", edited("\"moves\"", "\"Moves\""), false},
        {"not an object", "[1,2,3]", false},
        {"not JSON", "{\"keyboard\":", false},
        {"empty file", "", false},
    };
    // Eight of nine, and a null in place of each.
    for (const char* key : {"keyboard", "moves", "hideWhileRunning", "recordCountdown", "recordShortcut",
                            "playShortcut", "stopShortcut", "recent", "schedules"}) {
        const std::string quoted = std::string(1, '"').append(key).append("\":");
        std::string text = fullFile();
        const auto start = text.find(quoted);
        auto end = start + quoted.size();
        int depth = 0;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0) {
                    break;
                }
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        std::string withNull = text;
        withNull.replace(start + quoted.size(), end - start - quoted.size(), "null");
        const bool last = text[end] == '}';
        std::string missing = text;
        missing.erase(last ? start - 1 : start, last ? end - start + 1 : end - start + 1);
        cases.push_back({std::string("without ") + key, missing, false});
        cases.push_back({std::string("null ") + key, withNull, false});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.file);
        EXPECT_EQ(readThroughModel(c.file), c.read ? fullSettings() : AppSettings{});
    }
}

TEST(AppSettings, CountdownOutsideTheOfferedRangeIsKept)
{
    for (std::int64_t countdown : {-4, 31, 86400}) {
        AppSettings expected = fullSettings();
        expected.recordCountdown = countdown;
        EXPECT_EQ(readThroughModel(edited("\"recordCountdown\":3", "\"recordCountdown\":" + std::to_string(countdown))),
                  expected);
    }
}

TEST(AppSettings, MissingOrOversizedFileKeepsDefaults)
{
    ModelHarness h;
    EXPECT_EQ(h.start(false).settings(), AppSettings{});

    ModelHarness big;
    fs::create_directories(big.data());
    std::string text = fullFile();
    text.append(static_cast<std::size_t>(MacroStorage::maxBytes), ' ');
    Keyloom::Test::writeFile(big.data() / "Settings.json", text);
    EXPECT_EQ(big.start(false).settings(), AppSettings{});
}

TEST(AppSettings, WriterIsCompactEscapesSlashAndRoundTripsTimesExactly)
{
    AppSettings settings = fullSettings();
    settings.recent = {"/home/zoë/Macros/ä.klom"};
    const double times[] = {
        789012345.125, 0.1, -1.5, 1e-300, 123456789.98765432, 3.0e10, std::nextafter(789012345.0, 1e12)};
    for (double t : times) {
        MacroSchedule schedule("s", "/tmp/s.klom", t, false);
        settings.schedules.push_back(schedule);
    }
    const std::string text = settings.encode();
    EXPECT_EQ(text.find('\n'), std::string::npos) << "no indentation";
    EXPECT_EQ(text.find("\": "), std::string::npos) << "no spaces after keys";
    EXPECT_NE(text.find("\\/home\\/zoë\\/Macros\\/ä.klom"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"/"), std::string::npos) << text;

    const AppSettings back = AppSettings::decode(text);
    EXPECT_EQ(back, settings);
    for (std::size_t i = 0; i < std::size(times); ++i) {
        EXPECT_EQ(back.schedules[i + 1].nextRun, times[i]);
    }
}

TEST(AppModelSettings, SaveWritesTheFileThatStartUpReadsBack)
{
    ModelHarness h;
    AppModel& model = h.start();
    model.setSettings(fullSettings());
    model.saveSettings();
    EXPECT_EQ(model.state(), "Ready");
    EXPECT_EQ(fs::status(h.data() / "Settings.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    h.model.reset();
    EXPECT_EQ(h.start(false).settings(), fullSettings());
}

// The Settings page's edits stay in memory; the model writes them when the page is left and, while it shows,
// each time the minute of the permission revision turns (ten ticks a revision).
TEST(AppModelSettings, PageEditsAreWrittenOnLeavingAndOnceAMinute)
{
    ModelHarness h;
    AppModel& model = h.start(false);
    const fs::path file = h.data() / "Settings.json";
    const auto written = [&] { return AppSettings::decode(MacroStorage::readBounded(file)); };
    const auto ticks = [&](int count) {
        for (int i = 0; i < count; ++i) {
            model.tick();
        }
    };

    model.setRecordKeyboard(true);
    ticks(600);
    EXPECT_FALSE(fs::exists(file)) << "no page shown: nothing is written on its behalf";

    model.setSettingsPageShown(true);
    model.stepCountdown(+2);
    ticks(590);
    EXPECT_FALSE(fs::exists(file)) << "the minute has not turned yet";
    ticks(10);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(written().keyboard);
    EXPECT_EQ(written().recordCountdown, 2);

    model.stepCountdown(+100);
    EXPECT_EQ(model.settings().recordCountdown, 30) << "the stepper stops at its upper end";
    model.setSettingsPageShown(false);
    EXPECT_EQ(written().recordCountdown, 30);
    model.stepCountdown(-100);
    EXPECT_EQ(model.settings().recordCountdown, 0);
    ticks(600);
    EXPECT_EQ(written().recordCountdown, 30) << "left: the minute writes nothing";
}

TEST(AppModelSettings, FailedSaveGoesThroughFail)
{
    ModelHarness h;
    AppModel& model = h.start();
    fs::create_directories(h.data() / "Settings.json" / "inside");
    model.saveSettings();
    EXPECT_EQ(model.state(), "Needs attention");
    ASSERT_TRUE(model.error());
    EXPECT_FALSE(model.error()->empty());
    EXPECT_EQ(model.status(), *model.error());
    ASSERT_EQ(model.logs().size(), 1u);
    EXPECT_TRUE(model.logs()[0].ends_with(*model.error()));
}

// Reading stays strict, but an unreadable file is the person's schedules, recent files and shortcuts: it is
// moved aside before the first save writes the defaults, and the person is told both times.
TEST(AppModelSettings, UnreadableFileIsKeptAsideBeforeTheFirstSave)
{
    const std::string truncated = fullFile().substr(0, fullFile().size() / 2);
    struct Case
    {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"wrong type", edited("\"keyboard\":true", "\"keyboard\":1")},
        {"missing key", edited("\"moves\":false,", "")},
        {"schedule id not a UUID", edited(scheduleId, "tomorrow")},
        {"truncated", truncated},
    };
    const std::string kept = "Settings.json.unreadable-20260105T090000Z";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        fs::create_directories(h.data());
        const fs::path file = h.data() / "Settings.json";
        Keyloom::Test::writeFile(file, c.file);
        AppModel& model = h.start();
        EXPECT_EQ(model.settings(), AppSettings{});
        EXPECT_TRUE(model.status().starts_with("Settings.json could not be read, so the defaults are in use: "))
            << model.status();
        ASSERT_EQ(model.logs().size(), 1u);
        EXPECT_TRUE(model.logs()[0].ends_with(model.status()));
        EXPECT_EQ(MacroStorage::readBounded(file), c.file) << "untouched until a save";

        model.saveSettings();
        EXPECT_EQ(MacroStorage::readBounded(h.data() / kept), c.file);
        EXPECT_EQ(AppSettings::decode(MacroStorage::readBounded(file)), AppSettings{});
        EXPECT_EQ(model.state(), "Ready");
        EXPECT_EQ(model.status(), "The unreadable Settings.json was kept as " + (h.data() / kept).string() + ".");
        ASSERT_EQ(model.logs().size(), 2u);
        EXPECT_TRUE(model.logs()[1].ends_with(model.status()));

        // Moved once: later saves write only Settings.json.
        model.saveSettings();
        EXPECT_EQ(model.logs().size(), 2u);

        // Another unreadable file at the same time goes beside the first, never over it.
        h.model.reset();
        Keyloom::Test::writeFile(file, "{");
        h.start().saveSettings();
        EXPECT_EQ(MacroStorage::readBounded(h.data() / kept), c.file);
        EXPECT_EQ(MacroStorage::readBounded(h.data() / (kept + "-2")), "{");
    }

    // No file at all is a first start: nothing to tell, nothing to keep.
    ModelHarness fresh;
    AppModel& model = fresh.start();
    EXPECT_EQ(model.status(), AppModel::initialStatus);
    EXPECT_TRUE(model.logs().empty());
    model.saveSettings();
    for (const fs::directory_entry& entry : fs::directory_iterator(fresh.data())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("Settings.json.")) << entry.path();
    }
}

// A Settings.json kept elsewhere through a link (a dotfiles folder): saving writes the linked file and keeps the
// link; an unreadable linked file is kept aside beside itself.
TEST(AppModelSettings, SettingsThroughASymbolicLink)
{
    ModelHarness h;
    fs::create_directories(h.data());
    const fs::path real = h.dir.path() / "dotfiles" / "keyloom.json";
    fs::create_directories(real.parent_path());
    Keyloom::Test::writeFile(real, fullFile());
    fs::create_symlink(real, h.data() / "Settings.json");
    AppModel& model = h.start();
    EXPECT_EQ(model.settings(), fullSettings());
    AppSettings changed = fullSettings();
    changed.keyboard = false;
    model.setSettings(changed);
    model.saveSettings();
    EXPECT_TRUE(fs::is_symlink(h.data() / "Settings.json"));
    EXPECT_EQ(AppSettings::decode(MacroStorage::readBounded(real)), changed);

    h.model.reset();
    Keyloom::Test::writeFile(real, "{");
    h.start().saveSettings();
    EXPECT_EQ(MacroStorage::readBounded(real.parent_path() / "keyloom.json.unreadable-20260105T090000Z"), "{");
    EXPECT_TRUE(fs::is_symlink(h.data() / "Settings.json"));
    EXPECT_EQ(AppSettings::decode(MacroStorage::readBounded(real)), AppSettings{});
}

TEST(AppSettings, RecentListIsCutToItsLimitWhenRead)
{
    std::string list;
    for (int i = 0; i < 1000; ++i) {
        list += (i ? ",\"/m/" : "\"/m/") + std::to_string(i) + ".klom\"";
    }
    const AppSettings settings =
        AppSettings::decode(edited(R"("recent":["\/home\/a.klom","/home/b.klom"])", "\"recent\":[" + list + "]"));
    ASSERT_EQ(settings.recent.size(), AppSettings::maxRecent);
    EXPECT_EQ(settings.recent.front(), "/m/0.klom");
    EXPECT_EQ(settings.recent.back(), "/m/29.klom");
    // Still strict: an entry past the limit that is not text makes the file unreadable.
    EXPECT_ANY_THROW(
        AppSettings::decode(edited(R"("recent":["\/home\/a.klom","/home/b.klom"])", "\"recent\":[" + list + ",7]")));
}

TEST(AppModelSettings, ShortcutConfiguration)
{
    const std::string distinct =
        "Choose distinct global shortcuts. Ctrl+Alt+Super+Period is reserved for emergency stop.";
    ModelHarness h;
    AppModel& model = h.start();
    // Start-up registered the settings' three and handed them to the recorder.
    ASSERT_EQ(h.fakes.hotkeys->calls.size(), 1u);
    EXPECT_EQ(h.fakes.hotkeys->calls[0].record, Hotkeys::defaultRecord);
    const std::vector<Shortcut> defaults{Hotkeys::defaultRecord, Hotkeys::defaultPlay, Hotkeys::defaultStop};
    EXPECT_EQ(h.fakes.recorder->controlKeys(), defaults);

    // A refused set only raises the alert; the recorder keeps the keys it had.
    AppSettings same = model.settings();
    same.stopShortcut = same.recordShortcut;
    model.setSettings(same);
    h.fakes.hotkeys->failWith(MacroError(distinct));
    model.configureHotkeys();
    EXPECT_EQ(model.error(), distinct);
    EXPECT_EQ(model.status(), "Ready when you are.");
    EXPECT_EQ(model.state(), "Ready");
    EXPECT_TRUE(model.logs().empty());
    EXPECT_EQ(h.fakes.recorder->controlKeys(), defaults);

    // Accepted: the recorder learns the three with their modifiers, in record, play, stop order.
    AppSettings chosen = model.settings();
    chosen.recordShortcut = {15, 0x0900};
    chosen.playShortcut = {35, 0x1200};
    chosen.stopShortcut = {1, 0x1800};
    model.setSettings(chosen);
    model.clearError();
    h.fakes.hotkeys->failWith(std::nullopt);
    model.configureHotkeys();
    EXPECT_FALSE(model.error());
    const std::vector<Shortcut> expected{{15, 0x0900}, {35, 0x1200}, {1, 0x1800}};
    EXPECT_EQ(h.fakes.recorder->controlKeys(), expected);
}

TEST(AppModelSettings, ShortcutFailureAtStartUpSetsOnlyTheError)
{
    ModelHarness h;
    h.fakes.hotkeys->failWith(
        MacroError("A global shortcut is already in use. Choose another combination in Settings."));
    AppModel& model = h.start();
    EXPECT_EQ(model.error(), "A global shortcut is already in use. Choose another combination in Settings.");
    EXPECT_EQ(model.state(), "Ready");
    EXPECT_EQ(model.status(), "Ready when you are.");
    EXPECT_FALSE(model.busy());
    EXPECT_TRUE(h.fakes.hotkeys->hasAction());
}

} // namespace
} // namespace Keyloom
