#include "app/model/AppModel.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppModelTestAccess.h"
#include "tests/support/app/ModelHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace Keyloom {
namespace {

using Test::ModelHarness;
using Test::processEvents;
namespace fs = std::filesystem;

// Sets an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~ScopedEnv() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(AppModel, StartsReadyWithDefaults)
{
    ModelHarness h;
    AppModel& model = h.start();
    EXPECT_EQ(model.status(), "Ready when you are.");
    EXPECT_EQ(model.state(), "Ready");
    EXPECT_EQ(model.page(), WorkspacePage::Recorder);
    EXPECT_FALSE(model.busy());
    EXPECT_FALSE(model.error());
    EXPECT_TRUE(model.ownsSession());
    EXPECT_EQ(model.settings(), AppSettings{});
    EXPECT_TRUE(model.document().steps.empty());
    EXPECT_TRUE(model.document().displays.empty());
    EXPECT_TRUE(model.document().keyboardLayout.empty());
    EXPECT_TRUE(AppModelTestAccess::timerRunning(model));
    EXPECT_TRUE(fs::exists(h.data() / "instance.lock"));
    // Start-up configures the shortcuts once, installs the action, the Escape monitor and the session observer.
    ASSERT_EQ(h.fakes.hotkeys->calls.size(), 1u);
    EXPECT_TRUE(h.fakes.hotkeys->hasAction());
    EXPECT_TRUE(h.fakes.escape->installed());
    EXPECT_TRUE(h.fakes.session->installed());
}

TEST(AppModel, WithoutServicesTakesNoLockAndStartsNothing)
{
    ModelHarness h;
    AppModel& model = h.start(false);
    EXPECT_FALSE(model.ownsSession());
    EXPECT_FALSE(model.busy());
    EXPECT_FALSE(fs::exists(h.data()));
    EXPECT_TRUE(h.fakes.hotkeys->calls.empty());
    EXPECT_FALSE(h.fakes.escape->installed());
    EXPECT_FALSE(AppModelTestAccess::timerRunning(model));
}

TEST(AppModel, DefaultDataFolderFollowsXdgDataHome)
{
    {
        ScopedEnv data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(AppModel::defaultDataDirectory(), fs::path("/srv/data/org.keyloom.Keyloom"));
    }
    ScopedEnv home("HOME", "/home/person");
    for (std::optional<std::string> value :
         {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"relative/data"}}) {
        SCOPED_TRACE(value.value_or("(unset)"));
        ScopedEnv data("XDG_DATA_HOME", value);
        EXPECT_EQ(AppModel::defaultDataDirectory(), fs::path("/home/person/.local/share/org.keyloom.Keyloom"));
    }
}

TEST(AppModel, RecoveryAvailableWhenTheFileExistsReadableOrNot)
{
    struct Case
    {
        const char* name;
        std::function<void(const fs::path& data)> prepare;
        bool available;
    };
    const Case cases[] = {
        {"none", [](const fs::path&) {}, false},
        {"garbage file", [](const fs::path& d) { Keyloom::Test::writeFile(d / "Recovery.klom", "not json"); }, true},
        {"folder", [](const fs::path& d) { fs::create_directories(d / "Recovery.klom" / "x"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        fs::create_directories(h.data());
        c.prepare(h.data());
        EXPECT_EQ(h.start(false).recoveryAvailable(), c.available);
    }
}

TEST(AppModel, LockFailureLeavesAnInertModel)
{
    struct Case
    {
        const char* name;
        // Prepares the folder and returns the data folder the model is given.
        std::function<fs::path(ModelHarness&, std::unique_ptr<AppModel>& holder)> prepare;
        std::optional<std::string> status; // nullopt: the file system's text, whatever it is
        std::string state;
    };
    const Case cases[] = {
        {"lock file is a folder",
         [](ModelHarness& h, std::unique_ptr<AppModel>&) {
             fs::create_directories(h.data() / "instance.lock" / "inside");
             return h.data();
         },
         "The local data folder is not writable.", "Needs attention"},
        {"data folder under a regular file",
         [](ModelHarness& h, std::unique_ptr<AppModel>&) {
             Keyloom::Test::writeFile(h.dir.path() / "plain", "x");
             return h.dir.path() / "plain" / "data";
         },
         std::nullopt, "Needs attention"},
        {"second model on the same folder",
         [](ModelHarness& h, std::unique_ptr<AppModel>& holder) {
             Keyloom::Test::AppFakes first;
             holder = std::make_unique<AppModel>(AppModelOptions{.dataDirectory = h.data(), .startServices = true},
                                                 first.services());
             EXPECT_TRUE(holder->ownsSession());
             return h.data();
         },
         "Keyloom is already running for this user.", "Ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        std::unique_ptr<AppModel> first;
        const fs::path folder = c.prepare(h, first);
        AppModel& model = h.start(true, folder);

        ASSERT_TRUE(model.error());
        EXPECT_FALSE(model.error()->empty());
        if (c.status) {
            EXPECT_EQ(model.status(), *c.status);
        }
        EXPECT_EQ(model.status(), *model.error());
        EXPECT_EQ(model.state(), c.state);
        EXPECT_TRUE(model.working());
        EXPECT_TRUE(model.busy());
        EXPECT_FALSE(model.ownsSession());
        EXPECT_TRUE(model.logs().empty());
        EXPECT_TRUE(h.fakes.hotkeys->calls.empty());
        EXPECT_FALSE(h.fakes.hotkeys->hasAction());
        EXPECT_FALSE(h.fakes.escape->installed());
        EXPECT_FALSE(h.fakes.session->installed());
        EXPECT_FALSE(AppModelTestAccess::timerRunning(model));

        for (int i = 0; i < 20; ++i) {
            model.tick();
        }
        EXPECT_EQ(model.ticks(), 0);
        EXPECT_EQ(model.permissionRevision(), 0);

        // Nothing is registered or written later either: settings, shortcuts, login item.
        model.configureHotkeys();
        EXPECT_TRUE(h.fakes.hotkeys->calls.empty());
        model.toggleLogin(true);
        processEvents();
        EXPECT_FALSE(model.loginEnabled());
        model.saveSettings();
        std::error_code ignored;
        EXPECT_FALSE(fs::exists(folder / "Settings.json", ignored));
        EXPECT_EQ(model.state(), c.state);
    }
}

TEST(WorkspacePage, TitlesInSidebarOrderAndOnlyExactTitlesBuildAPage)
{
    const char* titles[] = {"Recorder", "My macros", "Schedules", "Settings", "Guide"};
    for (std::size_t i = 0; i < allWorkspacePages.size(); ++i) {
        EXPECT_EQ(title(allWorkspacePages[i]), titles[i]);
        EXPECT_EQ(workspacePageFromTitle(titles[i]), allWorkspacePages[i]);
    }
    for (const char* text : {"recorder", "Library", "My Macros", " Guide", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(workspacePageFromTitle(text));
    }
}

} // namespace
} // namespace Keyloom
