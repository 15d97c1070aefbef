#include "tests/core/PlaybackHarness.h"

#include <gtest/gtest.h>

using namespace Keyloom;
using namespace Keyloom::Test;

namespace {

// Types "none" when no loop variable is left.
std::vector<MacroStep> noLoopVariables()
{
    return {ifVariable("loop.index", "Equals", ""), ifVariable("row.name", "Equals", ""), typeText("none"),
            step(StepKind::EndIf), step(StepKind::EndIf)};
}

} // namespace

TEST(PlaybackLoops, NestedCountedLoopsRestoreTheOuterTurn)
{
    std::vector<MacroStep> steps = {
        loop(2),   typeText("o${loop.index}"), loop(3),   typeText("i${loop.index}"),
        endLoop(), typeText("o${loop.index}"), endLoop(),
    };
    for (MacroStep& s : noLoopVariables())
        steps.push_back(s);
    Harness h;
    ASSERT_EQ(h.run(quick(steps)), Outcome::success());
    EXPECT_EQ(h.typed(),
              (std::vector<std::string>{"o1", "i1", "i2", "i3", "o1", "o2", "i1", "i2", "i3", "o2", "none"}));
}

TEST(PlaybackLoops, NestedCsvLoopsRestoreTheOuterRow)
{
    TempDir dir;
    writeFile(dir / "outer.csv", "Name,City\nann,oslo\nbob,rome\n");
    writeFile(dir / "inner.csv", "name\nx\ny\n");
    std::vector<MacroStep> steps = {
        csvLoop("outer.csv"),
        typeText("${row.name}@${row.city}#${loop.index}"),
        loop(1),
        typeText("counted keeps ${row.city}"),
        endLoop(),
        csvLoop("inner.csv"),
        typeText("${row.name}#${loop.index}"),
        ifVariable("row.city", "Equals", ""),
        typeText("no city"),
        step(StepKind::EndIf),
        endLoop(),
        typeText("${row.name}@${row.city}#${loop.index}"),
        endLoop(),
    };
    for (MacroStep& s : noLoopVariables())
        steps.push_back(s);
    Harness h;
    ASSERT_EQ(h.run(quick(steps), 0, false, dir.path()), Outcome::success());
    EXPECT_EQ(h.typed(), (std::vector<std::string>{"ann@oslo#1", "counted keeps oslo", "x#1", "no city", "y#2",
                                                   "no city", "ann@oslo#1", "bob@rome#2", "counted keeps rome", "x#1",
                                                   "no city", "y#2", "no city", "bob@rome#2", "none"}));
}

TEST(PlaybackLoops, CsvWithoutDataRowsSkipsItsBody)
{
    TempDir dir;
    writeFile(dir / "empty.csv", "name,city\n");
    std::vector<MacroStep> steps = {csvLoop((dir / "empty.csv").string()), typeText("body"), endLoop()};
    for (MacroStep& s : noLoopVariables())
        steps.push_back(s);
    Harness h;
    ASSERT_EQ(h.run(quick(steps)), Outcome::success());
    EXPECT_EQ(h.typed(), std::vector<std::string>{"none"});
    EXPECT_EQ(h.visited().front(), 0);
    EXPECT_EQ(h.visited()[1], 3) << "continues after the End loop";
}

TEST(PlaybackLoops, CsvIsReadOnceWhenTheLoopStarts)
{
    TempDir dir;
    writeFile(dir / "rows.csv", "n\n1\n2\n3\n");
    Harness h;
    h.platform->onExecute(StepKind::TypeText, [&](const MacroStep&, std::stop_token) {
        std::filesystem::remove(dir / "rows.csv");
        return Variables{};
    });
    ASSERT_EQ(h.run(quick({csvLoop("rows.csv"), typeText("${row.n}"), endLoop()}), 0, false, dir.path()),
              Outcome::success());
    EXPECT_EQ(h.typed(), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(PlaybackLoops, CsvFailures)
{
    TempDir dir;
    writeFile(dir / "latin1.csv", "name\ncaf\xE9\n");
    Harness h;
    EXPECT_EQ(h.run(quick({csvLoop("latin1.csv"), endLoop()}), 0, false, dir.path()),
              failure("CSV must be UTF-8 text."));
    EXPECT_TRUE(h.platform->releasedLast());

    Harness missing;
    EXPECT_ANY_THROW(missing.engine.run(quick({csvLoop("missing.csv"), endLoop()}), 0, false, dir.path(), {}, {}));
    EXPECT_TRUE(missing.platform->releasedLast());
    EXPECT_FALSE(missing.engine.running());
}
