// Crash safety as a person would lose work: a session (tests/app/child/AutosaveChild.cpp) edits without pause
// and is killed with SIGKILL at a random moment; the next start must offer a recovery that is a whole document
// the session really had, and a recent one.

#include "app/model/AppModel.h"
#include "core/Storage.h"
#include "tests/support/Builders.h"
#include "tests/support/app/AppFakes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace Keyloom {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Round
{
    fs::path folder;
    std::chrono::milliseconds killAfter{0};
    std::string output;
    std::string fault; // what went wrong while running the child
};

// Starts the child on the round's folder, waits for its first finished autosave, lets it run on for the
// round's random time, kills it and collects everything it said.
void run(Round& round)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        round.fault = "pipe";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    const std::string program = KEYLOOM_AUTOSAVE_CHILD;
    const std::string folder = round.folder.string();
    char* arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folder.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        round.fault = "spawn";
        return;
    }

    auto readSome = [&](int timeoutMs) {
        pollfd p{pipeEnds[0], POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        round.output.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (round.output.find("\nE ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        readSome(100);
    }
    if (round.output.find("\nE ") == std::string::npos) {
        round.fault = "no autosave finished within 20 s";
    }
    const auto killAt = std::chrono::steady_clock::now() + round.killAfter;
    while (std::chrono::steady_clock::now() < killAt) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(killAt - std::chrono::steady_clock::now());
        readSome(static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    while (readSome(0)) {
    }
    ::close(pipeEnds[0]);
    if (!WIFSIGNALED(status) && round.fault.empty()) {
        round.fault = "the child ended on its own with " + std::to_string(WEXITSTATUS(status));
    }
}

// What the child said: when each state began, and its autosaves.
struct Session
{
    std::map<std::int64_t, std::int64_t> stateBegan; // steps → model time (ms)
    std::int64_t lastTime = 0;
    std::int64_t longestWrite = 0;
};

Session parse(const std::string& output)
{
    Session session;
    std::istringstream lines(output);
    char what = 0;
    std::int64_t value = 0;
    std::int64_t writeBegan = -1; // none in flight
    while (lines >> what >> value) {
        switch (what) {
        case 'T':
            session.lastTime = value;
            break;
        case 'S':
            session.stateBegan[value] = session.lastTime;
            break;
        case 'W':
            writeBegan = value;
            break;
        case 'E':
            if (writeBegan >= 0) {
                session.longestWrite = std::max(session.longestWrite, value - writeBegan);
            }
            writeBegan = -1;
            break;
        default:
            break;
        }
    }
    // The write the kill cut short lasted at least until then.
    if (writeBegan >= 0) {
        session.longestWrite = std::max(session.longestWrite, session.lastTime - writeBegan);
    }
    return session;
}

TEST(AppModelAutosave, ASessionKilledAtAnyMomentLeavesARecentWholeRecovery)
{
    Keyloom::Test::TempDir dir;
    constexpr int kills = 120;
    constexpr int parallel = 4;
    std::mt19937 random(13);
    std::uniform_int_distribution<int> wait(0, 45);
    std::vector<Round> rounds(kills);
    for (int i = 0; i < kills; ++i) {
        rounds[static_cast<std::size_t>(i)].folder = dir.path() / ("session-" + std::to_string(i));
        rounds[static_cast<std::size_t>(i)].killAfter = std::chrono::milliseconds(wait(random));
    }
    {
        std::vector<std::jthread> workers;
        for (int w = 0; w < parallel; ++w) {
            workers.emplace_back([&rounds, w] {
                for (std::size_t i = static_cast<std::size_t>(w); i < rounds.size(); i += parallel) {
                    run(rounds[i]);
                }
            });
        }
    }

    std::int64_t oldest = 0;
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.folder.filename().string());
        ASSERT_EQ(round.fault, "");
        const Session session = parse(round.output);

        // Never a torn file: the recovery reads whole, as the next start would read it.
        MacroDocument onDisk;
        ASSERT_NO_THROW(onDisk =
                            MacroStorage::decode(MacroStorage::readBounded(round.folder / "Recovery.klom"), false));
        Keyloom::Test::AppFakes fakes;
        AppModel next({.dataDirectory = round.folder, .startServices = false}, fakes.services());
        ASSERT_TRUE(next.recoveryAvailable());
        next.recover();
        ASSERT_FALSE(next.error()) << *next.error();
        const MacroDocument& recovered = next.document();
        EXPECT_EQ(recovered, onDisk);

        // A state the session had: its steps in order, as they were made.
        const auto count = static_cast<std::int64_t>(recovered.steps.size());
        ASSERT_TRUE(session.stateBegan.contains(count)) << count << " steps";
        for (std::size_t i = 0; i < recovered.steps.size(); ++i) {
            ASSERT_EQ(recovered.steps[i].x, static_cast<double>(i));
        }
        // Held within the last 3.0 s plus one write: the next state began no earlier than that before the kill.
        // A write slower than the 3-second spacing delays the next autosave by itself, so it counts as the
        // spacing too.
        const auto next_state = session.stateBegan.find(count + 1);
        const std::int64_t ended = next_state == session.stateBegan.end() ? session.lastTime : next_state->second;
        const std::int64_t age = session.lastTime - ended;
        EXPECT_LE(age, std::max<std::int64_t>(3000, session.longestWrite) + session.longestWrite)
            << "longest write " << session.longestWrite << " ms";
        oldest = std::max(oldest, age);
    }
    RecordProperty("oldest_recovery_ms", static_cast<int>(oldest));
}

} // namespace
} // namespace Keyloom
