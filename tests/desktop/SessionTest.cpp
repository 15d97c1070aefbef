#include "desktop/Session.h"
#include "core/Models.h"
#include "desktop/x11/Connection.h"
#include "tests/support/Builders.h"
#include "tests/support/x11/TestWindow.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace Keyloom {
namespace {

namespace fs = std::filesystem;
using Keyloom::Test::TempDir;

// What constructing a SessionLock in `directory` reports: "" when it holds the lock, else the error text.
std::string lockOutcome(const fs::path& directory)
{
    try {
        SessionLock lock(directory);
        return "";
    } catch (const MacroError& error) {
        return error.message();
    } catch (const fs::filesystem_error&) {
        return "filesystem_error";
    }
}

// Runs `body` in a child process (as an unprivileged user when `unprivileged`) and returns what it wrote.
std::string inChild(const std::function<std::string()>& body, bool unprivileged = false)
{
    int out[2];
    if (::pipe(out) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        const std::string text = body();
        const ssize_t written = ::write(out[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

int openDescriptors()
{
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

TEST(SessionLock, CreatesTheFolderAndAPrivateLockFile)
{
    TempDir temp;
    const fs::path folder = temp / "a" / "b";
    {
        SessionLock lock(folder);
        EXPECT_GE(lock.descriptor, 0);
        struct stat info
        {
        };
        ASSERT_EQ(::stat((folder / "instance.lock").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(info.st_size, 0);
        EXPECT_NE(::fcntl(lock.descriptor, F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_EQ(lockOutcome(folder), "") << "released when the object goes";
}

TEST(SessionLock, SecondProcessIsRefusedUntilTheFirstEnds)
{
    TempDir temp;
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        SessionLock lock(temp.path());
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1)
            ::_exit(1);
        // Ends without releasing: the system must drop the lock with the process.
        while (::read(release[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    const int before = openDescriptors();
    EXPECT_EQ(lockOutcome(temp.path()), "Keyloom is already running for this user.");
    EXPECT_EQ(openDescriptors(), before) << "the refused attempt keeps nothing open";
    EXPECT_EQ(lockOutcome(temp.path()), "Keyloom is already running for this user.") << "the holder's lock stays";

    ::close(release[1]);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    EXPECT_EQ(lockOutcome(temp.path()), "");
}

TEST(SessionLock, UnwritableFolders)
{
    TempDir temp;
    const fs::path readOnly = temp / "read-only";
    fs::create_directory(readOnly);
    ::chmod(temp.path().c_str(), 0755);
    ::chmod(readOnly.c_str(), 0555);
    std::ofstream(temp / "file") << "x";

    const struct
    {
        fs::path folder;
        std::string outcome;
    } cases[] = {
        {readOnly, "The local data folder is not writable."},
        {readOnly / "missing", "filesystem_error"},
        {temp / "file", "filesystem_error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(inChild([&] { return lockOutcome(c.folder); }, true), c.outcome);
    }
    ::chmod(readOnly.c_str(), 0755);
}

TEST(DesktopSession, EachFailingSourceMakesItUnavailable)
{
    using Ids = std::optional<std::vector<std::string>>;
    const struct
    {
        const char* what;
        bool active, asleep, secure;
        Ids front;
        bool available;
    } cases[] = {
        {"all pass", true, false, false, std::vector<std::string>{"org.example.Editor"}, true},
        {"no active window", true, false, false, std::nullopt, true},
        {"active window without ids", true, false, false, std::vector<std::string>{}, true},
        {"session inactive", false, false, false, std::nullopt, false},
        {"display asleep", true, true, false, std::nullopt, false},
        {"secure input", true, false, true, std::nullopt, false},
        {"greeter in front", true, false, false, std::vector<std::string>{"Lightdm-gtk-greeter"}, false},
        {"locker in front", true, false, false, std::vector<std::string>{"x", "org.kde.screenlocker"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DesktopSession::Sources sources{[&] { return c.active; }, [&] { return c.asleep; }, [&] { return c.secure; },
                                        [&] { return c.front; }};
        EXPECT_EQ(DesktopSession::available(sources), c.available);
    }

    // Sources left out count as passing.
    EXPECT_TRUE(DesktopSession::available(DesktopSession::Sources{}));
    EXPECT_FALSE(DesktopSession::available(DesktopSession::Sources{.secureInput = [] { return true; }}));
}

TEST(DesktopSession, TestDesktopIsAvailableUntilTheKeyboardIsGrabbed)
{
    Keyloom::Test::TestWindow window({.netWmName = "Front", .pid = 4100001});
    EXPECT_TRUE(DesktopSession::available());

    X11::Connection locker;
    auto grab =
        locker.reply(xcb_grab_keyboard_reply, xcb_grab_keyboard(locker.get(), 1, locker.root(), XCB_CURRENT_TIME,
                                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_TRUE(grab && grab->status == XCB_GRAB_STATUS_SUCCESS);
    EXPECT_FALSE(DesktopSession::available());
    xcb_ungrab_keyboard(locker.get(), XCB_CURRENT_TIME);
    locker.sync();
    EXPECT_TRUE(DesktopSession::available());
}

} // namespace
} // namespace Keyloom
