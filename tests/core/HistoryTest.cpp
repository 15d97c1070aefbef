#include "core/History.h"

#include "core/Storage.h"
#include "tests/support/Builders.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

namespace Keyloom {
namespace {

using Test::document;
using Test::step;

MacroDocument named(const std::string& name)
{
    MacroDocument d = document({step(StepKind::Comment)});
    d.name = name;
    return d;
}

std::string nameOf(const std::string& snapshot)
{
    return MacroStorage::decode(snapshot, false).name;
}

TEST(History, EmptyHistoryReturnsTheCurrentDocument)
{
    History history;
    const MacroDocument current = named("current");
    EXPECT_FALSE(history.canUndo());
    EXPECT_FALSE(history.canRedo());
    EXPECT_EQ(history.undo(current), current);
    EXPECT_EQ(history.redo(current), current);
    EXPECT_TRUE(history.past().empty());
    EXPECT_TRUE(history.future().empty());
}

TEST(History, UndoRedoSequence)
{
    History history;
    history.push(named("A"));
    history.push(named("B"));
    EXPECT_TRUE(history.canUndo());
    EXPECT_FALSE(history.canRedo());

    EXPECT_EQ(history.undo(named("C")).name, "B");
    ASSERT_EQ(history.past().size(), 1u);
    EXPECT_EQ(nameOf(history.past()[0]), "A");
    ASSERT_EQ(history.future().size(), 1u);
    EXPECT_EQ(nameOf(history.future()[0]), "C");

    EXPECT_EQ(history.redo(named("B")).name, "C");
    ASSERT_EQ(history.past().size(), 2u);
    EXPECT_EQ(nameOf(history.past()[0]), "A");
    EXPECT_EQ(nameOf(history.past()[1]), "B");
    EXPECT_FALSE(history.canRedo());

    // A push after an undo ends the redo chain.
    history.undo(named("C"));
    EXPECT_TRUE(history.canRedo());
    history.push(named("B2"));
    EXPECT_FALSE(history.canRedo());
    EXPECT_EQ(history.pastBytes(), static_cast<std::int64_t>(history.past()[0].size() + history.past()[1].size()));
}

TEST(History, UndoRestoresTheWholeDocument)
{
    MacroDocument before = document({step(StepKind::MouseMove), step(StepKind::Delay)});
    before.name = "Before";
    before.playback.speed = 2.5;
    before.playback.repetitions = 7;
    before.displays = {{"MAIN", 0, 0, 1920, 1080, 1}, {"SIDE", 1920, 0, 1280, 1024, 2}};
    before.keyboardLayout = "us";
    History history;
    history.push(before);
    EXPECT_EQ(history.undo(named("after")), before);
}

TEST(History, SnapshotLimit)
{
    History history;
    for (int i = 0; i <= 100; ++i)
        history.push(named(std::to_string(i)));
    ASSERT_EQ(history.past().size(), 100u);
    EXPECT_EQ(nameOf(history.past().front()), "1");
    EXPECT_EQ(nameOf(history.past().back()), "100");
}

TEST(History, ByteLimitKeepsTheNewestSnapshot)
{
    constexpr std::size_t MiB = 1 << 20;
    History history;
    history.pushEncoded(std::string(30 * MiB, 'a'));
    history.pushEncoded(std::string(30 * MiB, 'b'));
    ASSERT_EQ(history.past().size(), 2u); // 60 MiB fit
    history.pushEncoded(std::string(30 * MiB, 'c'));
    ASSERT_EQ(history.past().size(), 2u);
    EXPECT_EQ(history.past()[0][0], 'b');
    EXPECT_EQ(history.past()[1][0], 'c');
    EXPECT_EQ(history.pastBytes(), static_cast<std::int64_t>(60 * MiB));

    History exact;
    exact.pushEncoded(std::string(33'554'432, 'x'));
    exact.pushEncoded(std::string(33'554'432, 'y'));
    EXPECT_EQ(exact.past().size(), 2u); // exactly 64 MiB is within the limit
    exact.pushEncoded("z");
    ASSERT_EQ(exact.past().size(), 2u);
    EXPECT_EQ(exact.past()[0][0], 'y');

    History alone;
    alone.pushEncoded(std::string(70 * MiB, 'x'));
    EXPECT_EQ(alone.past().size(), 1u); // the newest stays, however large
    alone.pushEncoded("small");
    ASSERT_EQ(alone.past().size(), 1u);
    EXPECT_EQ(alone.past()[0], "small");
    EXPECT_EQ(alone.pastBytes(), 5);
}

std::int64_t residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atoll(line.c_str() + 6) * 1024;
    return -1;
}

// The byte limit counts lengths, so what a snapshot holds in memory must be its length: neither the encoder's
// working room nor an owner's spare capacity may stay behind.
TEST(History, SnapshotsHoldTheirLength)
{
    constexpr std::size_t MiB = 1 << 20;
    malloc_trim(0);
    const std::int64_t before = residentBytes();
    ASSERT_GT(before, 0);
    History history;
    for (const char fill : {'a', 'b'}) {
        MacroDocument d = document({step(StepKind::TypeText)});
        d.steps[0].text.assign(30 * MiB, fill);
        history.push(d);
    }
    std::string grown;
    for (int i = 0; i < 3; ++i)
        grown += std::string(5 * MiB, 'c'); // capacity grows by doubling
    grown.resize(MiB);
    history.pushEncoded(std::move(grown));
    malloc_trim(0);
    [[maybe_unused]] const std::int64_t resident = residentBytes() - before;
    ASSERT_EQ(history.past().size(), 3u);
    std::int64_t length = 0;
    for (const std::string& snapshot : history.past()) {
        length += static_cast<std::int64_t>(snapshot.size());
        EXPECT_LE(static_cast<double>(snapshot.capacity()), 1.1 * static_cast<double>(snapshot.size()) + 4096);
    }
    EXPECT_EQ(history.pastBytes(), length);
#if !defined(KEYLOOM_ADDRESS_SANITIZER)
    // AddressSanitizer keeps freed blocks in quarantine, so the process's memory says nothing about the history.
    EXPECT_LE(static_cast<double>(resident), 1.2 * static_cast<double>(length));
#endif
}

TEST(History, Faults)
{
    MacroDocument unencodable = named("bad");
    unencodable.steps[0].x = std::numeric_limits<double>::quiet_NaN();

    History history;
    EXPECT_ANY_THROW(history.push(unencodable));
    EXPECT_FALSE(history.canUndo());

    // Undo still restores when the current document cannot be encoded; it just has no redo entry.
    history.push(named("A"));
    EXPECT_EQ(history.undo(unencodable).name, "A");
    EXPECT_FALSE(history.canUndo());
    EXPECT_FALSE(history.canRedo());

    // Redo with an unencodable current fails and changes nothing.
    history.push(named("A"));
    history.undo(named("B"));
    EXPECT_ANY_THROW(history.redo(unencodable));
    EXPECT_EQ(history.past().size(), 0u);
    EXPECT_EQ(history.future().size(), 1u);

    // A snapshot that does not decode fails and changes nothing.
    History broken;
    broken.pushEncoded("not json");
    EXPECT_ANY_THROW(broken.undo(named("C")));
    EXPECT_EQ(broken.past().size(), 1u);
    EXPECT_TRUE(broken.future().empty());
}

} // namespace
} // namespace Keyloom
