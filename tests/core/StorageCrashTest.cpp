#include "core/Storage.h"

#include "tests/support/Builders.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

using namespace Keyloom;

namespace {

// Versions of different sizes, so that kills land in every phase of a write.
std::vector<MacroDocument> versions()
{
    std::vector<MacroDocument> out;
    for (int steps : {1, 3000, 30000}) {
        MacroDocument document;
        document.name = "version with " + std::to_string(steps) + " steps";
        document.steps.resize(static_cast<std::size_t>(steps));
        for (std::size_t i = 0; i < document.steps.size(); ++i) {
            document.steps[i].x = static_cast<double>(i) + 0.5;
            document.steps[i].delayMs = static_cast<std::int64_t>(i);
        }
        out.push_back(std::move(document));
    }
    return out;
}

} // namespace

// A child saves over the same file in a loop and is killed at random moments: the file must always hold one
// complete version, and once the next save into the folder is done no temporary file is left, whatever the
// kills interrupted.
TEST(MacroStorage, SavingSurvivesSigkillAtAnyMoment)
{
    Keyloom::Test::TempDir dir;
    const auto target = dir / "macro.klom";
    const std::vector<MacroDocument> saved = versions();
    MacroStorage::save(saved[0], target, true);

    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(0, 4000);
    constexpr int kills = 200;
    int leftBehind = 0; // kills that left a named temporary file until the next save
    for (int round = 0; round < kills; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                for (std::size_t i = static_cast<std::size_t>(round);; ++i)
                    MacroStorage::save(saved[i % saved.size()], target, true);
            } catch (...) {
                ::_exit(1);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        MacroDocument back = MacroStorage::decode(MacroStorage::readBounded(target), false);
        bool known = false;
        for (const MacroDocument& version : saved) {
            back.modifiedUtc = version.modifiedUtc;
            known = known || back == version;
        }
        ASSERT_TRUE(known) << "round " << round;

        const auto temporaries = [&] {
            int found = 0;
            for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
                found += entry.path().filename().string().ends_with(".tmp") ? 1 : 0;
            return found;
        };
        const int before = temporaries();
        ASSERT_LE(before, 1) << "round " << round;
        leftBehind += before;
        MacroStorage::save(saved[0], target, true);
        ASSERT_EQ(temporaries(), 0) << "round " << round;
    }
    std::printf("kills that left a temporary file until the next save: %d of %d\n", leftBehind, kills);
}
