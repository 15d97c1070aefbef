#include "core/Validation.h"

#include "tests/support/Builders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

namespace Keyloom {
namespace {

using Test::document;
using Test::goTo;
using Test::label;
using Test::labelled;
using Test::step;

MacroDocument kinds(std::initializer_list<StepKind> list)
{
    std::vector<MacroStep> steps;
    for (StepKind k : list)
        steps.push_back(step(k));
    return document(std::move(steps));
}

// The message validate throws, or nullopt when the document validates.
std::optional<std::string> validationError(const MacroDocument& d)
{
    return Test::macroErrorOf([&] { MacroValidator::validate(d); });
}

std::optional<std::string> executableError(const MacroDocument& d)
{
    return Test::macroErrorOf([&] { MacroValidator::executable(d); });
}

struct Case
{
    const char* name;
    std::function<void(MacroDocument&)> change;
    std::optional<std::string> error;
};

void runCases(const std::vector<Case>& cases, const std::function<MacroDocument()>& base)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MacroDocument d = base();
        c.change(d);
        EXPECT_EQ(validationError(d), c.error);
    }
}

const std::string valueError = "Action 1: A value is out of range.";
const std::string coordinateError = "Action 1: Invalid coordinates or scroll distance.";
const std::string regionError = "Action 1: Choose a region with width and height, up to 64 megapixels.";
const std::string pixelError = "Action 1: Use a pixel color such as #AABBCC.";
const std::string disabledError = "Action 1: Control-flow actions cannot be disabled individually.";

TEST(MacroValidator, EmptyDocumentGivesEmptyPlan)
{
    MacroPlan plan = MacroValidator::validate(document({}));
    EXPECT_TRUE(plan.ends.empty());
    EXPECT_TRUE(plan.alternatives.empty());
    EXPECT_TRUE(plan.labels.empty());
    EXPECT_TRUE(plan.innermost.empty());
}

TEST(MacroValidator, DocumentChecksAndTheirBounds)
{
    const std::string settings = "Playback settings are out of range.";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    runCases(
        {
            {"version 1", [](MacroDocument& d) { d.formatVersion = 1; }, std::nullopt},
            {"version 3", [](MacroDocument& d) { d.formatVersion = 3; }, "Unsupported macro format version 3."},
            {"version -1", [](MacroDocument& d) { d.formatVersion = -1; }, "Unsupported macro format version -1."},
            {"speed 0.1", [](MacroDocument& d) { d.playback.speed = 0.1; }, std::nullopt},
            {"speed 20", [](MacroDocument& d) { d.playback.speed = 20; }, std::nullopt},
            {"speed 0.09", [](MacroDocument& d) { d.playback.speed = 0.09; }, settings},
            {"speed 20.5", [](MacroDocument& d) { d.playback.speed = 20.5; }, settings},
            {"speed NaN", [nan](MacroDocument& d) { d.playback.speed = nan; }, settings},
            {"speed infinite", [inf](MacroDocument& d) { d.playback.speed = inf; }, settings},
            {"repetitions 0", [](MacroDocument& d) { d.playback.repetitions = 0; }, std::nullopt},
            {"repetitions 1,000,000", [](MacroDocument& d) { d.playback.repetitions = 1'000'000; }, std::nullopt},
            {"repetitions -1", [](MacroDocument& d) { d.playback.repetitions = -1; }, settings},
            {"repetitions 1,000,001", [](MacroDocument& d) { d.playback.repetitions = 1'000'001; }, settings},
            {"start delay 3,600,000", [](MacroDocument& d) { d.playback.startDelayMs = 3'600'000; }, std::nullopt},
            {"start delay 3,600,001", [](MacroDocument& d) { d.playback.startDelayMs = 3'600'001; }, settings},
            {"start delay -1", [](MacroDocument& d) { d.playback.startDelayMs = -1; }, settings},
            {"between loops 0", [](MacroDocument& d) { d.playback.betweenLoopsMs = 0; }, std::nullopt},
            {"between loops -1", [](MacroDocument& d) { d.playback.betweenLoopsMs = -1; }, settings},
            {"between loops 3,600,001", [](MacroDocument& d) { d.playback.betweenLoopsMs = 3'600'001; }, settings},
        },
        [] { return document({step(StepKind::Comment)}); });
}

TEST(MacroValidator, StepCountLimitAndDocumentCheckOrder)
{
    MacroDocument d = document({});
    d.steps.resize(250'000, step(StepKind::Comment));
    for (MacroStep& s : d.steps)
        s.id = Uuid::random();
    EXPECT_EQ(validationError(d), std::nullopt);

    d.steps.push_back(step(StepKind::Comment));
    EXPECT_EQ(validationError(d), "The resource limit is 250,000 actions.");

    // Earlier checks win over later ones, and the count is checked before any step.
    d.steps.back().timeoutMs = 0;
    d.playback.speed = 0;
    EXPECT_EQ(validationError(d), "The resource limit is 250,000 actions.");
    d.formatVersion = 7;
    EXPECT_EQ(validationError(d), "Unsupported macro format version 7.");
    d.formatVersion = 2;
    d.steps.pop_back();
    EXPECT_EQ(validationError(d), "Playback settings are out of range.");
}

TEST(MacroValidator, EveryStepIsRangeCheckedWhateverItsKind)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    runCases(
        {
            {"timeout 0", [](MacroDocument& d) { d.steps[0].timeoutMs = 0; }, valueError},
            {"timeout 1", [](MacroDocument& d) { d.steps[0].timeoutMs = 1; }, std::nullopt},
            {"timeout 3,600,001", [](MacroDocument& d) { d.steps[0].timeoutMs = 3'600'001; }, valueError},
            {"count 0", [](MacroDocument& d) { d.steps[0].count = 0; }, valueError},
            {"count 1,000,000", [](MacroDocument& d) { d.steps[0].count = 1'000'000; }, std::nullopt},
            {"count 1,000,001", [](MacroDocument& d) { d.steps[0].count = 1'000'001; }, valueError},
            {"click count 10", [](MacroDocument& d) { d.steps[0].clickCount = 10; }, std::nullopt},
            {"click count 11", [](MacroDocument& d) { d.steps[0].clickCount = 11; }, valueError},
            {"click count 0", [](MacroDocument& d) { d.steps[0].clickCount = 0; }, valueError},
            {"delay 86,400,000", [](MacroDocument& d) { d.steps[0].delayMs = 86'400'000; }, std::nullopt},
            {"delay 86,400,001", [](MacroDocument& d) { d.steps[0].delayMs = 86'400'001; }, valueError},
            {"delay -1", [](MacroDocument& d) { d.steps[0].delayMs = -1; }, valueError},
            {"tolerance 255", [](MacroDocument& d) { d.steps[0].tolerance = 255; }, std::nullopt},
            {"tolerance 256", [](MacroDocument& d) { d.steps[0].tolerance = 256; }, valueError},
            {"virtual key 256", [](MacroDocument& d) { d.steps[0].virtualKey = 256; }, valueError},
            {"scan code 65,535", [](MacroDocument& d) { d.steps[0].scanCode = 65'535; }, std::nullopt},
            {"scan code 65,536", [](MacroDocument& d) { d.steps[0].scanCode = 65'536; }, valueError},
            {"key code 127", [](MacroDocument& d) { d.steps[0].keyCode = 127; }, std::nullopt},
            {"key code 128", [](MacroDocument& d) { d.steps[0].keyCode = 128; }, valueError},
            {"key code -1", [](MacroDocument& d) { d.steps[0].keyCode = -1; }, valueError},
            {"x 1,000,000", [](MacroDocument& d) { d.steps[0].x = 1'000'000; }, std::nullopt},
            {"x -1,000,000", [](MacroDocument& d) { d.steps[0].x = -1'000'000; }, std::nullopt},
            {"x 1,000,000.5", [](MacroDocument& d) { d.steps[0].x = 1'000'000.5; }, coordinateError},
            {"y NaN", [nan](MacroDocument& d) { d.steps[0].y = nan; }, coordinateError},
            {"width 32,768", [](MacroDocument& d) { d.steps[0].width = 32'768; }, std::nullopt},
            {"width 32,769", [](MacroDocument& d) { d.steps[0].width = 32'769; }, coordinateError},
            {"height -1", [](MacroDocument& d) { d.steps[0].height = -1; }, coordinateError},
            {"wheelY 999,999.5", [](MacroDocument& d) { d.steps[0].wheelY = 999'999.5; }, std::nullopt},
            {"wheelY 1,000,000", [](MacroDocument& d) { d.steps[0].wheelY = 1'000'000; }, coordinateError},
            {"wheelX -1,000,000", [](MacroDocument& d) { d.steps[0].wheelX = -1'000'000; }, coordinateError},
            {"wheel delta 1,000,000", [](MacroDocument& d) { d.steps[0].wheelDelta = 1'000'000; }, std::nullopt},
            {"wheel delta -1,000,001", [](MacroDocument& d) { d.steps[0].wheelDelta = -1'000'001; }, coordinateError},
            {"values before coordinates",
             [](MacroDocument& d) {
                 d.steps[0].count = 0;
                 d.steps[0].x = 2e6;
             },
             valueError},
            {"a disabled step is still checked",
             [](MacroDocument& d) {
                 d.steps[0].enabled = false;
                 d.steps[0].tolerance = -1;
             },
             valueError},
        },
        [] { return document({step(StepKind::MouseMove)}); });
}

TEST(MacroValidator, RegionsPixelColoursAndComparisons)
{
    auto region = [](StepKind kind, std::int64_t width, std::int64_t height) {
        return [=](MacroDocument& d) {
            d.steps[0].kind = kind;
            d.steps[0].width = width;
            d.steps[0].height = height;
        };
    };
    auto pixel = [](std::string value) {
        return [=](MacroDocument& d) {
            d.steps[0].kind = StepKind::WaitPixel;
            d.steps[0].value = value;
        };
    };
    auto comparison = [](std::string value) {
        return [=](MacroDocument& d) {
            d.steps[0].kind = StepKind::IfVariable;
            d.steps[0].comparison = value;
            d.steps.push_back(step(StepKind::EndIf));
        };
    };
    runCases(
        {
            {"find image 8,000 x 8,000", region(StepKind::WaitImage, 8000, 8000), std::nullopt},
            {"find image 8,001 x 8,000", region(StepKind::WaitImage, 8001, 8000), regionError},
            {"find image 32,768 x 1", region(StepKind::WaitImage, 32'768, 1), std::nullopt},
            {"find image no height", region(StepKind::WaitImage, 10, 0), regionError},
            {"screenshot no width", region(StepKind::Screenshot, 0, 10), regionError},
            {"move mouse no width", region(StepKind::MouseMove, 0, 10), std::nullopt},
            {"oversized side is a coordinate fault", region(StepKind::Screenshot, 32'769, 1), coordinateError},
            {"mixed-case colour", pixel("#aB09eF"), std::nullopt},
            {"variable reference", pixel("${colour}"), std::nullopt},
            {"anything holding a reference", pixel("not a colour ${x"), std::nullopt},
            {"five digits", pixel("#ABCDE"), pixelError},
            {"six digits without hash", pixel("ABCDEF"), pixelError},
            {"seven digits", pixel("#ABCDEF0"), pixelError},
            {"not hexadecimal", pixel("#ABCDEG"), pixelError},
            {"trailing line feed", pixel("#ABCDEF\n"), pixelError},
            {"empty", pixel(""), pixelError},
            {"Equals", comparison("Equals"), std::nullopt},
            {"Not equals", comparison("Not equals"), std::nullopt},
            {"Contains", comparison("Contains"), std::nullopt},
            {"Greater than", comparison("Greater than"), std::nullopt},
            {"Less than", comparison("Less than"), std::nullopt},
            {"lower-case equals", comparison("equals"), "Action 1: Unknown comparison."},
            {"region before nothing else", region(StepKind::WaitImage, 0, 0), regionError},
        },
        [] { return document({step(StepKind::MouseMove)}); });
}

TEST(MacroValidator, FirstFaultWinsAcrossAndWithinSteps)
{
    struct Order
    {
        const char* name;
        std::function<MacroDocument()> make;
        std::string error;
    };
    const std::vector<Order> cases{
        {"duplicate before values",
         [] {
             MacroDocument d = document({step(StepKind::Comment), step(StepKind::Comment)});
             d.steps[1].id = d.steps[0].id;
             d.steps[1].count = 0;
             return d;
         },
         "Action 2: Duplicate identifier."},
        {"repeat of a step further back",
         [] {
             MacroDocument d = kinds({StepKind::Comment, StepKind::Delay, StepKind::Comment, StepKind::Comment});
             d.steps[3].id = d.steps[0].id;
             d.steps[2].id = d.steps[1].id;
             return d;
         },
         "Action 3: Duplicate identifier."},
        {"coordinates before region",
         [] {
             MacroDocument d = document({step(StepKind::WaitImage)});
             d.steps[0].x = INFINITY;
             return d;
         },
         coordinateError},
        {"value check before disabled structure",
         [] {
             MacroDocument d = document({step(StepKind::Label)});
             d.steps[0].enabled = false;
             d.steps[0].count = 0;
             return d;
         },
         valueError},
        {"earlier structure fault before a later value fault",
         [] {
             MacroDocument d = kinds({StepKind::Else, StepKind::Comment});
             d.steps[1].count = 0;
             return d;
         },
         "Action 1: Else needs one matching If."},
        {"step faults before an open block",
         [] {
             MacroDocument d = kinds({StepKind::Loop, StepKind::Comment});
             d.steps[1].count = 0;
             return d;
         },
         "Action 2: A value is out of range."},
        {"open block before Go to",
         [] {
             return document({goTo("nowhere"), step(StepKind::Loop)});
         },
         "Action 2: This block needs an ending action."},
    };
    for (const Order& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validationError(c.make()), c.error);
    }
}

// Long documents check each step on its own apart from the walk over their structure; the first fault must
// still be the one a step-by-step reading meets first.
TEST(MacroValidator, FirstFaultWinsInLongDocuments)
{
    const auto longDocument = [] {
        std::vector<MacroStep> steps(100'000, step(StepKind::Comment));
        for (MacroStep& s : steps)
            s.id = Uuid::random();
        return document(std::move(steps));
    };
    const auto badValue = [](MacroDocument& d, std::size_t i) { d.steps[i].count = 0; };
    const std::vector<Case> cases{
        {"valid", [](MacroDocument&) {}, std::nullopt},
        {"the earlier of two step faults in different blocks",
         [&](MacroDocument& d) {
             badValue(d, 90'000);
             d.steps[20'000].kind = StepKind::WaitPixel;
         },
         "Action 20001: Use a pixel color such as #AABBCC."},
        {"step fault before a structure fault",
         [&](MacroDocument& d) {
             badValue(d, 50'000);
             d.steps[70'000].kind = StepKind::Else;
         },
         "Action 50001: A value is out of range."},
        {"structure fault before a step fault",
         [&](MacroDocument& d) {
             d.steps[30'000].kind = StepKind::EndLoop;
             badValue(d, 60'000);
         },
         "Action 30001: Block ending has no matching start."},
        {"step fault and structure fault in one step",
         [&](MacroDocument& d) {
             d.steps[40'000].kind = StepKind::EndIf;
             badValue(d, 40'000);
         },
         "Action 40001: A value is out of range."},
        {"duplicate and step fault in one step",
         [&](MacroDocument& d) {
             d.steps[45'000].id = d.steps[10].id;
             badValue(d, 45'000);
         },
         "Action 45001: Duplicate identifier."},
        {"step fault before a duplicate",
         [&](MacroDocument& d) {
             badValue(d, 44'999);
             d.steps[45'000].id = d.steps[10].id;
         },
         "Action 45000: A value is out of range."},
        {"step fault in the last step before an open block",
         [&](MacroDocument& d) {
             d.steps[0].kind = StepKind::Loop;
             badValue(d, 99'999);
         },
         "Action 100000: A value is out of range."},
    };
    runCases(cases, longDocument);
}

TEST(MacroValidator, DisabledSteps)
{
    for (StepKind kind : allStepKinds()) {
        SCOPED_TRACE(std::string(rawValue(kind)));
        MacroStep s = step(kind);
        s.enabled = false;
        s.value = "#000000";
        s.width = 10;
        s.height = 10;
        MacroDocument d = document({s});
        if (structural(kind))
            EXPECT_EQ(validationError(d), disabledError);
        else
            EXPECT_EQ(validationError(d), std::nullopt); // a disabled Go to is not looked up
    }
    // A disabled step inside a block still takes part in scopes.
    MacroDocument d = kinds({StepKind::Loop, StepKind::Comment, StepKind::EndLoop});
    d.steps[1].enabled = false;
    EXPECT_EQ(MacroValidator::validate(d).scope(1), (std::vector<std::int64_t>{0}));
}

TEST(MacroValidator, BlockStructure)
{
    using K = StepKind;
    struct Structure
    {
        const char* name;
        std::vector<StepKind> steps;
        std::optional<std::string> error;
    };
    std::vector<Structure> cases{
        {"if else end", {K::IfVariable, K::Else, K::EndIf}, std::nullopt},
        {"every if kind and loop kind",
         {K::IfWindow, K::IfFile, K::CsvLoop, K::Loop, K::EndLoop, K::EndLoop, K::Else, K::EndIf, K::EndIf},
         std::nullopt},
        {"second else", {K::IfVariable, K::Else, K::Else, K::EndIf}, "Action 3: Else needs one matching If."},
        {"else in a loop", {K::Loop, K::Else}, "Action 2: Else needs one matching If."},
        {"else alone", {K::Else}, "Action 1: Else needs one matching If."},
        {"if closed by end loop", {K::IfVariable, K::EndLoop}, "Action 2: Block ending has no matching start."},
        {"loop closed by end if", {K::Loop, K::EndIf}, "Action 2: Block ending has no matching start."},
        {"crossed endings", {K::IfVariable, K::Loop, K::EndIf}, "Action 3: Block ending has no matching start."},
        {"ending alone", {K::EndLoop}, "Action 1: Block ending has no matching start."},
        {"two open blocks name the innermost",
         {K::Loop, K::IfVariable},
         "Action 2: This block needs an ending action."},
        {"else after a closed if", {K::IfFile, K::EndIf, K::Else}, "Action 3: Else needs one matching If."},
    };
    std::vector<StepKind> nested64(64, K::Loop);
    nested64.insert(nested64.end(), 64, K::EndLoop);
    cases.push_back({"64 nested loops", nested64, std::nullopt});
    std::vector<StepKind> nested65(64, K::Loop);
    nested65.push_back(K::IfVariable);
    cases.push_back({"65th nested block", nested65, "Action 65: Nesting exceeds 64 blocks."});

    for (const Structure& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MacroStep> steps;
        for (StepKind k : c.steps)
            steps.push_back(step(k));
        EXPECT_EQ(validationError(document(std::move(steps))), c.error);
    }
}

TEST(MacroValidator, WorkedPlan)
{
    MacroDocument d =
        document({step(StepKind::IfVariable), label("a"), goTo("A"), step(StepKind::Else), step(StepKind::EndIf)});
    MacroPlan plan = MacroValidator::validate(d);
    EXPECT_EQ(plan.ends, (std::unordered_map<std::int64_t, std::int64_t>{{0, 4}, {4, 0}, {3, 4}}));
    EXPECT_EQ(plan.alternatives, (std::unordered_map<std::int64_t, std::int64_t>{{0, 3}}));
    EXPECT_EQ(plan.labels, (std::unordered_map<std::string, std::int64_t>{{"a", 1}}));
    const std::vector<std::vector<std::int64_t>> scopes{{}, {0}, {0}, {0}, {0}};
    for (std::int64_t i = 0; i < 5; ++i)
        EXPECT_EQ(plan.scope(i), scopes[static_cast<std::size_t>(i)]) << "step " << i;
}

TEST(MacroValidator, ScopesOfNestedBlocks)
{
    using K = StepKind;
    MacroPlan plan = MacroValidator::validate(
        kinds({K::Loop, K::IfWindow, K::Else, K::Comment, K::EndIf, K::EndLoop, K::Comment, K::CsvLoop, K::EndLoop}));
    const std::vector<std::vector<std::int64_t>> scopes{{}, {0}, {0, 1}, {0, 1}, {0, 1}, {0}, {}, {}, {7}};
    for (std::int64_t i = 0; i < 9; ++i)
        EXPECT_EQ(plan.scope(i), scopes[static_cast<std::size_t>(i)]) << "step " << i;
    EXPECT_EQ(plan.ends,
              (std::unordered_map<std::int64_t, std::int64_t>{{0, 5}, {5, 0}, {1, 4}, {4, 1}, {2, 4}, {7, 8}, {8, 7}}));
    EXPECT_TRUE(plan.scope(9).empty());
}

TEST(MacroValidator, LabelsAndGoTo)
{
    using K = StepKind;
    const std::string labelError = "Labels must be literal, nonempty, and unique.";
    const std::string missing = "The destination label does not exist. Labels cannot use variables.";
    const std::string crossing = "Go to cannot cross a loop or conditional block.";
    const std::string elseBoundary = "Go to cannot cross an Else boundary.";
    struct Jump
    {
        const char* name;
        std::vector<MacroStep> steps;
        std::optional<std::string> error;
    };
    const std::vector<Jump> cases{
        {"case collision", {label("Start"), label("start")}, "Action 2: " + labelError},
        {"full lower-casing collides", {label("ÄÖ"), label("äö")}, "Action 2: " + labelError},
        {"spaces only", {label("   ")}, "Action 1: " + labelError},
        {"line breaks and no-break space", {label("\n\t\u00a0\u2028")}, "Action 1: " + labelError},
        {"empty", {label("")}, "Action 1: " + labelError},
        {"variable", {label("x${n}")}, "Action 1: " + labelError},
        {"untrimmed names differ", {label("a"), label(" a"), goTo(" A")}, std::nullopt},
        {"missing label", {label("a"), goTo("b")}, "Action 2: " + missing},
        {"go to is not trimmed", {label("a"), goTo("a ")}, "Action 2: " + missing},
        {"go to with a variable", {label("a"), goTo("${a}")}, "Action 2: " + missing},
        {"backwards and forwards", {label("top"), goTo("END"), goTo("Top"), label("end")}, std::nullopt},
        {"into a loop", {label("x"), step(K::Loop), goTo("x"), step(K::EndLoop)}, "Action 3: " + crossing},
        {"out of a loop", {goTo("x"), step(K::Loop), label("x"), step(K::EndLoop)}, "Action 1: " + crossing},
        {"between sibling blocks",
         {step(K::IfFile), label("a"), step(K::EndIf), step(K::IfFile), goTo("a"), step(K::EndIf)},
         "Action 5: " + crossing},
        {"inside one loop", {step(K::Loop), label("x"), goTo("x"), step(K::EndLoop)}, std::nullopt},
        {"across an else", {step(K::IfVariable), goTo("b"), step(K::Else), label("b"), step(K::EndIf)}, elseBoundary},
        {"label before the else",
         {step(K::IfVariable), goTo("b"), label("b"), step(K::Else), step(K::EndIf)},
         std::nullopt},
        {"both after the else",
         {step(K::IfVariable), step(K::Else), label("b"), goTo("b"), step(K::EndIf)},
         std::nullopt},
        {"outer else does not separate an inner jump",
         {step(K::IfVariable), step(K::Loop), label("b"), goTo("b"), step(K::EndLoop), step(K::Else), step(K::EndIf)},
         std::nullopt},
    };
    for (const Jump& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validationError(document(c.steps)), c.error);
    }
}

TEST(MacroValidator, Executable)
{
    auto withTarget = [](StepKind kind, std::string target, bool enabled) {
        MacroStep s = labelled(kind, std::move(target));
        s.enabled = enabled;
        return document({step(StepKind::Comment), s});
    };
    const std::string windows = "Review and convert this Windows macro for this computer before playback.";
    const std::string path = "Action 2: Replace the Windows path with a Linux path.";
    struct Target
    {
        const char* name;
        MacroDocument d;
        std::optional<std::string> error;
    };
    MacroDocument lowerPlatform = document({});
    lowerPlatform.platform = "macos";
    MacroDocument version1 = document({});
    version1.formatVersion = 1;
    MacroDocument pixels = document({});
    pixels.coordinateSystem = "windowsPixels";
    const std::vector<Target> cases{
        {"native", document({}), std::nullopt},
        {"platform compared exactly", lowerPlatform, windows},
        {"version 1", version1, windows},
        {"Windows pixels", pixels, windows},
        {"drive letter and backslash", withTarget(StepKind::Launch, "C:\\Tools\\app.exe", true), path},
        {"drive letter and slash", withTarget(StepKind::Launch, "d:/data.csv", true), path},
        {"network share in a comment", withTarget(StepKind::Comment, "\\\\server\\share", true), path},
        {"disabled launch", withTarget(StepKind::Launch, "C:\\Tools\\app.exe", false), std::nullopt},
        {"disabled comment", withTarget(StepKind::Comment, "\\\\server", false), std::nullopt},
        {"drive letter without separator", withTarget(StepKind::Launch, "C:file", true), std::nullopt},
        {"not at the start", withTarget(StepKind::Launch, "/mnt/C:\\x", true), std::nullopt},
        {"one backslash", withTarget(StepKind::Launch, "\\x", true), std::nullopt},
        {"digit for a drive", withTarget(StepKind::Launch, "1:\\x", true), std::nullopt},
    };
    for (const Target& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(executableError(c.d), c.error);
    }
}

} // namespace
} // namespace Keyloom
