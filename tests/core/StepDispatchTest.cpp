// Every kind reaches the platform exactly as the kind table says: through execute, through check, or not at all.

#include "tests/core/PlaybackHarness.h"

#include <gtest/gtest.h>

using namespace Keyloom;
using namespace Keyloom::Test;
using Kind = PlatformCall::Kind;

namespace {

// A document in which a step of `kind` is played once: blocks get their partners, targets what validation needs.
MacroDocument playing(StepKind kind)
{
    // Fields are given through the builders: GCC 12 at -O3 reports a false overlap for literals assigned here.
    MacroStep s = step(kind);
    switch (kind) {
    case StepKind::TypeText:
    case StepKind::SetClipboard:
        s = make(kind, {}, {}, "a");
        break;
    case StepKind::FocusWindow:
    case StepKind::WaitWindow:
    case StepKind::IfWindow:
        s = labelled(kind, "Window");
        break;
    case StepKind::WaitPixel:
    case StepKind::WaitImage:
        s = waitFor(kind, 1000);
        s.width = 4;
        s.height = 4;
        break;
    case StepKind::Screenshot:
        s = labelled(kind, "/shot.png");
        s.width = 4;
        s.height = 4;
        break;
    case StepKind::Launch:
        s = labelled(kind, "https://example.org");
        break;
    case StepKind::SetVariable:
    case StepKind::IncrementVariable:
        s = make(kind, "n", "1");
        break;
    case StepKind::IfFile:
        s = labelled(kind, "/nothing/here");
        break;
    case StepKind::Label:
        s = label("end");
        break;
    default:
        break;
    }
    switch (kind) {
    case StepKind::IfVariable:
        return quick({ifVariable("n", "Equals", ""), step(StepKind::EndIf)});
    case StepKind::IfWindow:
    case StepKind::IfFile:
        return quick({s, step(StepKind::EndIf)});
    case StepKind::Else:
        return quick({ifVariable("n", "Equals", "x"), s, step(StepKind::EndIf)});
    case StepKind::EndIf:
        return quick({ifVariable("n", "Equals", ""), s});
    case StepKind::Loop:
        return quick({loop(1), endLoop()});
    case StepKind::CsvLoop:
        return quick({csvLoop("rows.csv"), endLoop()});
    case StepKind::EndLoop:
        return quick({loop(1), s});
    case StepKind::GoTo:
        return quick({goTo("end"), label("end")});
    default:
        return quick({s});
    }
}

} // namespace

TEST(StepDispatch, EveryKindReachesThePlatformAsTheKindTableSays)
{
    TempDir folder;
    writeFile(folder / "rows.csv", "a\n1\n");
    ASSERT_EQ(allStepKinds().size(), 29u);
    for (StepKind kind : allStepKinds()) {
        SCOPED_TRACE(std::string(rawValue(kind)));
        Harness h;
        ASSERT_EQ(h.run(playing(kind), 0, false, folder.path()), Outcome::success());
        std::size_t executed = 0;
        std::size_t checked = 0;
        for (const PlatformCall& call : h.platform->calls()) {
            if (call.step.kind != kind)
                continue;
            executed += call.kind == Kind::Execute;
            checked += call.kind == Kind::Check;
        }
        EXPECT_EQ(executed, performer(kind) == Performer::PlatformAction ? 1u : 0u);
        EXPECT_EQ(checked, performer(kind) == Performer::PlatformCheck ? 1u : 0u);
    }
}
