// Cold start of the real program to its window on screen, against a bare Qt window program started the same
// way in the same run (pairs interleaved, median of the paired ratios with its range), and the time an idle
// program takes to end after SIGTERM. Needs a desktop: run inside scripts/x11-session.
//
// "On screen" is observed from outside: the window manager lists a client whose _NET_WM_PID is the child.

#include "bench/Timing.h"

#include <benchmark/benchmark.h>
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

namespace {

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

    Child(const std::string& program, const std::filesystem::path& home)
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
        std::string name = program;
        char* argv[] = {name.data(), nullptr};
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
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
double startToWindow(Connection& x, std::unique_ptr<Child>& child, const std::string& program,
                     const std::filesystem::path& home)
{
    const auto start = Clock::now();
    child = std::make_unique<Child>(program, home);
    while (!x.managed(child->pid)) {
        if (Clock::now() - start > std::chrono::seconds(20)) {
            throw std::runtime_error(program + " showed no window");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void ColdStartAndIdleQuit(benchmark::State& state)
{
    Connection x;
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("keyloom-ui-bench-" + std::to_string(::getpid()));
    std::vector<double> ratios;
    std::vector<double> appMs;
    std::vector<double> bareMs;
    std::vector<double> quitMs;
    int run = 0;
    for (auto _ : state) {
        // A fresh data folder each time: a cold start of a first launch.
        const std::filesystem::path home = base / std::to_string(run++);
        std::filesystem::create_directories(home);
        std::unique_ptr<Child> bare;
        std::unique_ptr<Child> app;
        const bool appFirst = run % 2 == 0;
        double bareSeconds = 0;
        double appSeconds = 0;
        if (appFirst) {
            appSeconds = startToWindow(x, app, KEYLOOM_APP, home);
            quitMs.push_back(1000 * app->terminate());
            bareSeconds = startToWindow(x, bare, KEYLOOM_BARE_WINDOW, home);
            bare->terminate();
        } else {
            bareSeconds = startToWindow(x, bare, KEYLOOM_BARE_WINDOW, home);
            bare->terminate();
            appSeconds = startToWindow(x, app, KEYLOOM_APP, home);
            quitMs.push_back(1000 * app->terminate());
        }
        state.SetIterationTime(appSeconds);
        appMs.push_back(1000 * appSeconds);
        bareMs.push_back(1000 * bareSeconds);
        ratios.push_back(appSeconds / bareSeconds);
    }
    std::filesystem::remove_all(base);
    state.counters["start_ms"] = median(appMs);
    state.counters["bare_ms"] = median(bareMs);
    state.counters["x_bare"] = median(ratios);
    state.counters["x_bare_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["x_bare_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["quit_ms"] = median(quitMs);
    state.counters["quit_ms_max"] = *std::max_element(quitMs.begin(), quitMs.end());
}
BENCHMARK(ColdStartAndIdleQuit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);

} // namespace
