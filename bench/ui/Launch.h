#pragma once

// What the program-level benchmarks share: starting a program with a home of its own, seeing its window managed
// (the window manager lists a client whose _NET_WM_PID is the child), ending it, and a temporary folder that is
// removed however the benchmark ends. Needs a desktop: run inside scripts/x11-session.

#include <xcb/xcb.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace Keyloom::Bench {

using Clock = std::chrono::steady_clock;

struct Connection
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    xcb_window_t root = 0;
    xcb_atom_t clientList = 0;
    xcb_atom_t pidAtom = 0;

    Connection()
    {
        if (xcb_connection_has_error(connection)) {
            throw std::runtime_error("no X display");
        }
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        clientList = atom("_NET_CLIENT_LIST");
        pidAtom = atom("_NET_WM_PID");
    }
    ~Connection() { xcb_disconnect(connection); }

    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : 0;
        std::free(reply);
        return result;
    }

    std::vector<xcb_window_t> windows(xcb_window_t window, xcb_atom_t property)
    {
        auto* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ANY, 0, 4096), nullptr);
        std::vector<xcb_window_t> result;
        if (reply && reply->format == 32) {
            const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            result.assign(values, values + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return result;
    }

    bool managed(pid_t pid)
    {
        for (xcb_window_t client : windows(root, clientList)) {
            const std::vector<xcb_window_t> pids = windows(client, pidAtom);
            if (!pids.empty() && static_cast<pid_t>(pids.front()) == pid) {
                return true;
            }
        }
        return false;
    }
};

struct Child
{
    pid_t pid = -1;

    Child(const std::string& program, const std::filesystem::path& home, std::vector<std::string> arguments = {})
    {
        std::vector<std::string> settings;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.rfind("HOME=", 0) != 0 && text.rfind("XDG_DATA_HOME=", 0) != 0 &&
                text.rfind("XDG_CONFIG_HOME=", 0) != 0) {
                settings.push_back(text);
            }
        }
        settings.push_back("HOME=" + home.string());
        settings.push_back("XDG_DATA_HOME=" + (home / "data").string());
        settings.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
        std::vector<char*> envp;
        for (std::string& text : settings) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
            throw std::runtime_error("cannot start " + program);
        }
    }

    // Seconds from SIGTERM to the end of the process.
    double terminate()
    {
        const auto start = Clock::now();
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    ~Child()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Seconds from the start of `program` to its window being managed; the child is left running.
inline double startToWindow(Connection& x, std::unique_ptr<Child>& child, const std::string& program,
                            const std::filesystem::path& home, std::vector<std::string> arguments = {})
{
    const auto start = Clock::now();
    child = std::make_unique<Child>(program, home, std::move(arguments));
    while (!x.managed(child->pid)) {
        if (Clock::now() - start > std::chrono::seconds(20)) {
            throw std::runtime_error(program + " showed no window");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The program a variable names (another build of it, to compare), else the one built beside the benchmark.
inline std::string program(const char* variable, const char* builtIn)
{
    const char* chosen = std::getenv(variable);
    return chosen && *chosen ? chosen : builtIn;
}

// A folder of its own under the temporary folder, removed with everything in it when the benchmark ends.
struct ScratchFolder
{
    std::filesystem::path path;

    explicit ScratchFolder(const std::string& name)
        : path(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

} // namespace Keyloom::Bench
