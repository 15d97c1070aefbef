#include "app/model/LoginItem.h"
#include "app/model/AppModel.h"
#include "core/Storage.h"
#include "tests/support/Builders.h"
#include "tests/support/app/ModelHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace Keyloom {
namespace {

namespace fs = std::filesystem;
using Test::ModelHarness;
using Test::processEvents;

// Reads an Exec value back as a launcher does: the entry's string escapes first, then the quoting rules and
// the %% field code. Returns the one argument it holds.
std::string launcherArgument(const std::string& value)
{
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            unescaped += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            unescaped += value[i];
        }
    }
    EXPECT_GE(unescaped.size(), 2u);
    EXPECT_EQ(unescaped.front(), '"');
    EXPECT_EQ(unescaped.back(), '"');
    std::string argument;
    for (std::size_t i = 1; i + 1 < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (c == '\\') {
            const char next = unescaped[++i];
            EXPECT_TRUE(next == '"' || next == '`' || next == '$' || next == '\\') << "stray escape " << next;
            argument += next;
        } else if (c == '%') {
            EXPECT_EQ(unescaped[++i], '%') << "a field code in the program's path";
            argument += '%';
        } else {
            EXPECT_TRUE(c != '"' && c != '`' && c != '$') << "unescaped " << c;
            argument += c;
        }
    }
    return argument;
}

class ScopedConfigHome
{
public:
    explicit ScopedConfigHome(const fs::path& path)
    {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            m_old = old;
        }
        setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    }
    ~ScopedConfigHome() { m_old ? setenv("XDG_CONFIG_HOME", m_old->c_str(), 1) : unsetenv("XDG_CONFIG_HOME"); }

private:
    std::optional<std::string> m_old;
};

TEST(LoginItem, ExecQuotesEveryPathByTheDesktopEntryRules)
{
    struct Case
    {
        const char* program;
        const char* exec;
    };
    const Case cases[] = {
        {"/usr/bin/keyloom", R"("/usr/bin/keyloom")"},
        {"/opt/My Apps/keyloom", R"("/opt/My Apps/keyloom")"},
        {"/opt/say \"hi\"/keyloom", R"("/opt/say \\"hi\\"/keyloom")"},
        {"/opt/$HOME/keyloom", R"("/opt/\\$HOME/keyloom")"},
        {"/opt/`id`/keyloom", R"("/opt/\\`id\\`/keyloom")"},
        {"/opt/back\\slash/keyloom", R"("/opt/back\\\\slash/keyloom")"},
        {"/opt/it's;&|<>*?#()~/keyloom", R"("/opt/it's;&|<>*?#()~/keyloom")"},
        {"/home/zoë/Programme/キー/keyloom", R"("/home/zoë/Programme/キー/keyloom")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string exec = LoginItem::execLine(c.program);
        EXPECT_EQ(exec, c.exec);
        EXPECT_EQ(launcherArgument(exec), c.program);
    }
}

TEST(LoginItem, PathsADesktopCannotStartAreRefused)
{
    const std::string control = "The program's path contains a control character and cannot start at login.";
    const std::string percent = "The program's path contains a % sign and cannot start at login.";
    const std::string bytes = "The program's path is not valid UTF-8 and cannot start at login.";
    const std::pair<const char*, std::string> cases[] = {
        {"/opt/new\nline", control},       {"/opt/tab\there", control},    {"/opt/bell\a", control},
        {"/opt/del\x7f", control},         {"/opt/100%/keyloom", percent}, {"/opt/%f/keyloom", percent},
        {"/opt/Latin\xe9/keyloom", bytes}, {"/opt/cut\xe3\x82", bytes},    {"/opt/\xc0\xaf/keyloom", bytes},
    };
    for (const auto& [program, message] : cases) {
        SCOPED_TRACE(program);
        EXPECT_EQ(Keyloom::Test::macroErrorOf([&program = program] { LoginItem::execLine(program); }), message);
    }
}

TEST(LoginItem, EnableWritesTheAutostartEntryAndDisableRemovesIt)
{
    Keyloom::Test::TempDir dir;
    ScopedConfigHome config(dir.path() / "config");
    const fs::path entry = dir.path() / "config" / "autostart" / "org.keyloom.Keyloom.desktop";
    EXPECT_EQ(LoginItem::entryPath(), entry);

    LoginItem item("/opt/My Apps/keyloom");
    EXPECT_FALSE(item.enabled());
    item.enable();
    EXPECT_TRUE(item.enabled());
    const std::string text = MacroStorage::readBounded(entry);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nExec=\"/opt/My Apps/keyloom\"\n"), std::string::npos) << text;

    item.disable();
    EXPECT_FALSE(item.enabled());
    EXPECT_FALSE(fs::exists(entry));
    item.disable(); // nothing to remove is no failure
}

TEST(LoginItem, DefaultProgramIsTheRunningExecutableOrItsAppImage)
{
    Keyloom::Test::TempDir dir;
    ScopedConfigHome config(dir.path());
    const char* image = std::getenv("APPIMAGE");
    const std::optional<std::string> oldImage = image ? std::optional<std::string>(image) : std::nullopt;
    const struct
    {
        std::optional<std::string> appImage;
        std::string program;
    } cases[] = {
        {std::nullopt, fs::read_symlink("/proc/self/exe").string()},
        {"relative/Keyloom.AppImage", fs::read_symlink("/proc/self/exe").string()},
        {"/home/p/Apps/Keyloom.AppImage", "/home/p/Apps/Keyloom.AppImage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appImage.value_or("(no AppImage)"));
        c.appImage ? setenv("APPIMAGE", c.appImage->c_str(), 1) : unsetenv("APPIMAGE");
        LoginItem().enable();
        const std::string text = MacroStorage::readBounded(LoginItem::entryPath());
        EXPECT_NE(text.find("\nExec=" + LoginItem::execLine(c.program) + "\n"), std::string::npos) << text;
    }
    oldImage ? setenv("APPIMAGE", oldImage->c_str(), 1) : unsetenv("APPIMAGE");
}

TEST(AppModelLogin, ToggleThroughTheModel)
{
    const std::string updated = "Login setting updated.";
    Keyloom::Test::TempDir dir;
    ScopedConfigHome config(dir.path() / "config");
    ModelHarness h;
    h.fakes.loginItem = std::make_shared<LoginItem>("/usr/bin/keyloom");
    AppModel& model = h.start();

    model.toggleLogin(true);
    EXPECT_EQ(model.status(), updated);
    EXPECT_TRUE(model.loginEnabled());

    // Disabling shows the status first and removes the entry on a later turn.
    model.toggleLogin(false);
    EXPECT_EQ(model.status(), updated);
    EXPECT_TRUE(model.loginEnabled());
    processEvents();
    EXPECT_FALSE(model.loginEnabled());
    EXPECT_EQ(model.state(), "Ready");

    // A removal that fails later replaces the status through fail.
    fs::create_directories(LoginItem::entryPath() / "inside");
    model.toggleLogin(false);
    EXPECT_EQ(model.status(), updated);
    processEvents();
    EXPECT_EQ(model.state(), "Needs attention");
    ASSERT_TRUE(model.error());
    EXPECT_EQ(model.status(), *model.error());
    EXPECT_TRUE(fs::exists(LoginItem::entryPath() / "inside")) << "a folder in its place is not removed";
}

TEST(AppModelLogin, FailedEnableReportsOnlyTheFailure)
{
    Keyloom::Test::TempDir dir;
    Keyloom::Test::writeFile(dir.path() / "plain", "x");
    ScopedConfigHome config(dir.path() / "plain"); // the autostart folder cannot be made under a file
    ModelHarness h;
    h.fakes.loginItem = std::make_shared<LoginItem>("/usr/bin/keyloom");
    AppModel& model = h.start();
    model.toggleLogin(true);
    EXPECT_EQ(model.state(), "Needs attention");
    ASSERT_TRUE(model.error());
    EXPECT_EQ(model.status(), *model.error());
    EXPECT_EQ(model.logs().size(), 1u);
}

TEST(AppModelLogin, RefusedProgramPathIsReportedNotUpdated)
{
    for (const char* program : {"/opt/100%/keyloom", "/opt/Latin\xe9/keyloom"}) {
        SCOPED_TRACE(program);
        Keyloom::Test::TempDir dir;
        ScopedConfigHome config(dir.path() / "config");
        ModelHarness h;
        h.fakes.loginItem = std::make_shared<LoginItem>(program);
        AppModel& model = h.start();
        model.toggleLogin(true);
        EXPECT_EQ(model.state(), "Needs attention");
        ASSERT_TRUE(model.error());
        EXPECT_TRUE(model.error()->ends_with("cannot start at login.")) << *model.error();
        EXPECT_EQ(model.status(), *model.error());
        EXPECT_FALSE(model.loginEnabled());
        EXPECT_FALSE(fs::exists(LoginItem::entryPath()));
    }
}

} // namespace
} // namespace Keyloom
