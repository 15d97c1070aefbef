#include "core/Json.h"

#include "tests/support/Builders.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

using namespace Keyloom;

namespace {

// Keys of every object in the text, in the order written, checked to be ascending at every level.
void expectSortedKeys(const Json::Value& value)
{
    if (value.type() == Json::Value::Type::Array) {
        for (const auto& item : value.asArray())
            expectSortedKeys(item);
    } else if (value.type() == Json::Value::Type::Object) {
        const auto& members = value.asObject();
        for (std::size_t i = 1; i < members.size(); ++i)
            EXPECT_LT(members[i - 1].first, members[i].first);
        for (const auto& member : members)
            expectSortedKeys(member.second);
    }
}

std::vector<std::string> keysOf(const Json::Value& object)
{
    std::vector<std::string> keys;
    for (const auto& member : object.asObject())
        keys.push_back(member.first);
    return keys;
}

std::string idOf(const MacroStep& step)
{
    return step.id.text();
}

// A step object inside a document of this platform.
std::string documentWithStep(const std::string& stepObject)
{
    return R"({"formatVersion":2,"platform":"macOS","coordinateSystem":"quartzPoints","steps":[)" + stepObject + "]}";
}

} // namespace

TEST(Json, NewDocumentWritesEveryDocumentAndPlaybackKeyAndMinimalSteps)
{
    MacroDocument document;
    document.steps.resize(2);
    document.displays.push_back({"DISPLAY-1", 0, 0, 1920, 1080, 2});
    const std::string text = Json::writeDocument(document);
    for (const char* layout : {"\n", ": ", ", ", "{ ", "[ "})
        EXPECT_EQ(text.find(layout), std::string::npos) << layout;

    const Json::Value root = Json::parse(text);
    expectSortedKeys(root);
    EXPECT_EQ(keysOf(root), (std::vector<std::string>{"coordinateSystem", "desktopHeight", "desktopLeft", "desktopTop",
                                                      "desktopWidth", "displays", "formatVersion", "keyboardLayout",
                                                      "modifiedUtc", "name", "platform", "playback", "steps"}));
    EXPECT_EQ(keysOf(root.at("playback")),
              (std::vector<std::string>{"betweenLoopsMs", "repetitions", "skipKeyboard", "skipMouse", "skipMouseMoves",
                                        "speed", "startDelayMs"}));
    EXPECT_EQ(keysOf(root.at("displays").asArray().at(0)),
              (std::vector<std::string>{"height", "id", "scale", "width", "x", "y"}));
    for (const auto& step : root.at("steps").asArray()) {
        EXPECT_EQ(keysOf(step), (std::vector<std::string>{"id", "kind"}));
        EXPECT_EQ(step.at("kind").asString(), "MouseMove");
    }
    EXPECT_EQ(Json::readDocument(text), document);
}

TEST(Json, StepWritesOnlyFieldsThatDifferFromANewStep)
{
    MacroStep delay = Keyloom::Test::step(StepKind::Delay);
    delay.delayMs = 1500;
    delay.breakpoint = true;
    EXPECT_EQ(Json::writeStep(delay),
              R"({"breakpoint":true,"delayMs":1500,"id":")" + idOf(delay) + R"(","kind":"Delay"})");

    struct Case
    {
        const char* name;
        std::function<void(MacroStep&)> change;
        std::string written; // the member the change adds, "" when none
    };
    const std::vector<Case> cases{
        {"enabled false", [](MacroStep& s) { s.enabled = false; }, R"("enabled":false)"},
        {"x negative zero", [](MacroStep& s) { s.x = -0.0; }, ""},
        {"comparison left at Equals", [](MacroStep& s) { s.comparison = "Equals"; }, ""},
        {"comparison", [](MacroStep& s) { s.comparison = "Contains"; }, R"("comparison":"Contains")"},
        {"button", [](MacroStep& s) { s.button = MouseButton::X2; }, R"("button":"X2")"},
        {"coordinates", [](MacroStep& s) { s.coordinates = CoordinateMode::Window; }, R"("coordinates":"Window")"},
        {"whole real", [](MacroStep& s) { s.wheelY = -3.0; }, R"("wheelY":-3)"},
        {"real", [](MacroStep& s) { s.x = 12.5; }, R"("x":12.5)"},
        {"flags", [](MacroStep& s) { s.flags = UINT64_MAX; }, R"("flags":18446744073709551615)"},
        {"count", [](MacroStep& s) { s.count = 2; }, ""},
        {"count changed", [](MacroStep& s) { s.count = 0; }, R"("count":0)"},
        {"slashes and non-ASCII", [](MacroStep& s) { s.target = "/Applications/Caf\u00e9 \u65e5\u672c.app"; },
         "\"target\":\"/Applications/Caf\u00e9 \u65e5\u672c.app\""},
        {"escapes", [](MacroStep& s) { s.text = "a\"b\\c\nd\te\x01"; }, R"("text":"a\"b\\c\nd\te\u0001")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MacroStep step;
        c.change(step);
        const std::string text = Json::writeStep(step);
        const std::string minimal = R"({"id":")" + idOf(step) + R"(","kind":"MouseMove"})";
        if (c.written.empty()) {
            EXPECT_EQ(text, minimal);
        } else {
            EXPECT_NE(text.find(c.written), std::string::npos) << text;
            EXPECT_EQ(text.size(), minimal.size() + c.written.size() + 1) << text;
        }
    }
}

TEST(Json, EveryFieldChangedRoundTripsInSortedOrder)
{
    MacroStep s = Keyloom::Test::step(StepKind::WaitImage);
    s.enabled = false;
    s.breakpoint = true;
    s.note = "n";
    s.delayMs = -5;
    s.x = 1.5;
    s.y = -2.25;
    s.width = 3;
    s.height = 4;
    s.button = MouseButton::Middle;
    s.wheelDelta = -120;
    s.horizontalWheel = true;
    s.virtualKey = 13;
    s.scanCode = 28;
    s.extendedKey = true;
    s.text = "t";
    s.value = "#FF0000";
    s.target = "a/b.png";
    s.comparison = "Less than";
    s.count = 7;
    s.timeoutMs = 1;
    s.tolerance = 0;
    s.clickFoundImage = true;
    s.coordinates = CoordinateMode::Window;
    s.keyCode = 36;
    s.flags = 0x100000;
    s.keyRepeat = true;
    s.wheelX = 0.5;
    s.wheelY = -1e-7;
    s.continuousScroll = true;
    s.clickCount = 2;
    MacroDocument document;
    document.steps = {s};
    const std::string text = Json::writeDocument(document);
    const Json::Value root = Json::parse(text);
    expectSortedKeys(root);
    EXPECT_EQ(root.at("steps").asArray().at(0).asObject().size(), 32u);
    EXPECT_EQ(Json::readDocument(text), document);
}

TEST(Json, RealsAndIntegersRoundTripExactly)
{
    std::mt19937_64 random(20260301);
    std::vector<double> reals{std::numeric_limits<double>::denorm_min(),
                              -std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::min(),
                              std::numeric_limits<double>::max(),
                              -std::numeric_limits<double>::max(),
                              std::ldexp(1.0, 63),
                              std::ldexp(1.0, 64),
                              -std::ldexp(1.0, 63) * 3,
                              1e300,
                              0.1,
                              123456789.0};
    while (reals.size() < 20'000) {
        const double value = std::bit_cast<double>(random());
        if (std::isfinite(value))
            reals.push_back(value);
    }
    for (int i = 0; i < 2000; ++i) // subnormals
        reals.push_back(std::bit_cast<double>(random() & 0x800F'FFFF'FFFF'FFFFULL));

    MacroDocument document;
    document.playback.speed = reals[0];
    for (std::size_t i = 0; i + 1 < reals.size(); i += 2) {
        MacroStep step;
        step.x = reals[i];
        step.wheelY = reals[i + 1];
        step.flags = random();
        step.delayMs = static_cast<std::int64_t>(random());
        document.steps.push_back(step);
    }
    document.steps[0].flags = UINT64_MAX;
    document.steps[1].delayMs = INT64_MIN;
    document.steps[2].delayMs = INT64_MAX;
    document.displays.push_back({"D", reals[3], reals[4], reals[5], reals[6], reals[7]});

    const MacroDocument back = Json::readDocument(Json::writeDocument(document));
    ASSERT_EQ(back.steps.size(), document.steps.size());
    EXPECT_EQ(back, document);
    for (std::size_t i = 0; i < back.steps.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back.steps[i].x), std::bit_cast<std::uint64_t>(document.steps[i].x))
            << "step " << i;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back.steps[i].wheelY),
                  std::bit_cast<std::uint64_t>(document.steps[i].wheelY))
            << "step " << i;
    }
    EXPECT_EQ(back.steps[0].flags, UINT64_MAX);
    EXPECT_EQ(back.steps[1].delayMs, INT64_MIN);
}

TEST(Json, WriterRefusesWhatCannotBeReadBack)
{
    const std::vector<std::pair<const char*, std::function<void(MacroDocument&)>>> cases{
        {"NaN x", [](MacroDocument& d) { d.steps[0].x = std::nan(""); }},
        {"infinite wheel", [](MacroDocument& d) { d.steps[0].wheelX = -INFINITY; }},
        {"infinite speed", [](MacroDocument& d) { d.playback.speed = INFINITY; }},
        {"NaN display",
         [](MacroDocument& d) {
             d.displays.push_back({"D", 0, 0, NAN, 1, 1});
         }},
        {"text not UTF-8", [](MacroDocument& d) { d.steps[0].text = "a\xC3"; }},
        {"encoded surrogate", [](MacroDocument& d) { d.name = "\xED\xA0\x80"; }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        MacroDocument document;
        document.steps.resize(1);
        change(document);
        EXPECT_THROW(Json::writeDocument(document), JsonError);
    }
}

TEST(Json, ReadingMatchesKeysByCaseFolding)
{
    const MacroDocument d =
        Json::readDocument(R"({"FORMATVERSION":2,"Platform":"macOS","coordinatesystem":"quartzPoints"})");
    EXPECT_EQ(d.formatVersion, 2);
    EXPECT_EQ(d.platform, "macOS");
    EXPECT_EQ(d.coordinateSystem, "quartzPoints");
    EXPECT_EQ(d.name, "Untitled macro");
    EXPECT_TRUE(d.steps.empty());
    EXPECT_EQ(d.playback, PlaybackOptions());

    const MacroDocument key = Json::readDocument(documentWithStep(R"({"kind":"KeyDown","keycode":36})"));
    ASSERT_EQ(key.steps.size(), 1u);
    EXPECT_EQ(key.steps[0].kind, StepKind::KeyDown);
    EXPECT_EQ(key.steps[0].keyCode, 36);
    MacroStep fresh;
    fresh.id = key.steps[0].id;
    fresh.kind = StepKind::KeyDown;
    fresh.keyCode = 36;
    EXPECT_EQ(key.steps[0], fresh);
    EXPECT_NE(Json::readDocument(documentWithStep("{}")).steps[0].id,
              Json::readDocument(documentWithStep("{}")).steps[0].id);

    // Full folding: the Kelvin sign folds to "k", the long s to "s"; escaped keys are compared unescaped.
    const MacroDocument folded =
        Json::readDocument(R"({"\u017Fteps":[{"\u212Aind":"Delay","DELAYms":5}],"n\u0061me":"x"})");
    ASSERT_EQ(folded.steps.size(), 1u);
    EXPECT_EQ(folded.steps[0].kind, StepKind::Delay);
    EXPECT_EQ(folded.steps[0].delayMs, 5);
    EXPECT_EQ(folded.name, "x");

    const MacroDocument empty = Json::readDocument("{}");
    EXPECT_EQ(empty.formatVersion, 1);
    EXPECT_EQ(empty.platform, "Windows");
    EXPECT_EQ(empty.coordinateSystem, "windowsPixels");
    EXPECT_EQ(empty.name, "Untitled macro");
    EXPECT_FALSE(empty.modifiedUtc.empty());

    // The very same key twice is one key; the first occurrence counts.
    EXPECT_EQ(Json::readDocument(R"({"name":"a","name":"b"})").name, "a");
}

TEST(Json, KeysDifferingOnlyInCaseAreRefused)
{
    const std::vector<std::pair<const char*, std::string>> cases{
        {"document", R"({"name":"a","Name":"a"})"},
        {"unknown keys", R"({"extra":1,"EXTRA":1})"},
        {"long s folds to s", R"({"steps":[],"\u017Fteps":[]})"},
        {"sharp s folds to ss", "{\"stra\u00DFe\":1,\"STRASSE\":1}"},
        {"step", documentWithStep(R"({"kind":"Delay","Kind":"Delay"})")},
        {"playback", R"({"playback":{"speed":1,"SPEED":2}})"},
        {"before a bad field", R"({"formatVersion":null,"x":1,"X":1})"},
        {"after a bad step", R"({"steps":[{"kind":"nope"}],"a":1,"A":1})"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Keyloom::Test::macroErrorOf([&text = text] { Json::readDocument(text); }),
                  "Duplicate JSON field names with differing case.");
    }
    // Canonically equivalent spellings are the same key, not a case difference.
    EXPECT_NO_THROW(Json::readDocument("{\"caf\u00E9\":1,\"cafe\u0301\":1}"));
}

TEST(Json, ReadingFaultsAreJsonErrors)
{
    const std::string display = R"("id":"D","x":0,"y":0,"width":1,"height":1)";
    const std::vector<std::pair<const char*, std::string>> cases{
        {"not JSON", "{"},
        {"trailing text", "{} x"},
        {"top level array", "[]"},
        {"kind in lower case", documentWithStep(R"({"kind":"keydown"})")},
        {"enabled null", documentWithStep(R"({"enabled":null})")},
        {"name null", R"({"name":null})"},
        {"button unknown", documentWithStep(R"({"button":"left"})")},
        {"coordinates unknown", documentWithStep(R"({"coordinates":"window"})")},
        {"malformed id", documentWithStep(R"({"id":"1234"})")},
        {"string for integer", documentWithStep(R"({"delayMs":"5"})")},
        {"fraction for integer", documentWithStep(R"({"count":2.5})")},
        {"integer out of range", documentWithStep(R"({"delayMs":9223372036854775808})")},
        {"negative flags", documentWithStep(R"({"flags":-1})")},
        {"flags beyond 64 bits", documentWithStep(R"({"flags":18446744073709551616})")},
        {"number for text", documentWithStep(R"({"note":5})")},
        {"step not an object", documentWithStep("1")},
        {"steps not an array", R"({"steps":{}})"},
        {"playback not an object", R"({"playback":[]})"},
        {"display lacking scale", R"({"displays":[{)" + display + "}]})"},
        {"display key spelled Scale", R"({"displays":[{)" + display + R"(,"Scale":1}]})"},
        {"display scale null", R"({"displays":[{)" + display + R"(,"scale":null}]})"},
        {"huge exponent", documentWithStep(R"({"x":1e400})")},
        {"invalid UTF-8", "{\"name\":\"\xC3\x28\"}"},
        {"lone high surrogate", R"({"name":"\uD800"})"},
        {"lone low surrogate", R"({"name":"\uDC00x"})"},
        {"deep nesting inside an unknown key",
         R"({"unknown":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        try {
            Json::readDocument(text);
            ADD_FAILURE() << "read without error";
        } catch (const JsonError& error) {
            EXPECT_GT(std::string(error.what()).size(), 10u);
        }
    }
    // The display keys are exact; with all six present the object reads.
    EXPECT_EQ(Json::readDocument(R"({"displays":[{)" + display + R"(,"scale":2,"other":null}]})").displays.at(0).scale,
              2.0);
}

TEST(Json, HugeObjectsStayLinear)
{
    std::string text = "{";
    for (int i = 0; i < 100'000; ++i)
        text += "\"Key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    const std::string valid = text + "\"name\":\"n\"}";
    EXPECT_EQ(Json::readDocument(valid).name, "n");
    EXPECT_THROW(Json::readDocument(text + "\"KEY99999\":1}"), MacroError);
}

// Texts longer than the writer's piece size grow the output by what they need. The writer once kept all the
// spare room of its doubled buffer in reserve for what followed each long text, so every such text doubled the
// buffer again: thirty recent paths of 1 MB (a Settings.json under the read limit) or thirty Type text steps of
// 16 KB asked for gigabytes. Run in a child under a 1 GiB address-space limit, so that the fault fails the test
// instead of exhausting the machine.
TEST(Json, ManyLongTextsGrowTheOutputByWhatTheyNeed)
{
#if defined(KEYLOOM_ADDRESS_SANITIZER)
    GTEST_SKIP() << "AddressSanitizer maps more address space than the limit leaves";
#else
    const auto inChild = [](const std::function<bool()>& write) {
        const pid_t child = ::fork();
        if (child == 0) {
            const rlimit limit{1UL << 30, 1UL << 30};
            ::setrlimit(RLIMIT_AS, &limit);
            try {
                ::_exit(write() ? 0 : 2);
            } catch (...) {
                ::_exit(3);
            }
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };
    EXPECT_EQ(inChild([] {
                  Json::Array paths;
                  for (int i = 0; i < 30; ++i)
                      paths.emplace_back(std::string(1 << 20, '/'));
                  const std::string text = Json::write(Json::Value(std::move(paths)), {.escapeSlash = true});
                  return text.size() == 2 + 30 * (2 + 2 * (std::size_t{1} << 20)) + 29;
              }),
              0);
    EXPECT_EQ(inChild([] {
                  MacroDocument document;
                  for (int i = 0; i < 30; ++i) {
                      MacroStep typed = Keyloom::Test::step(StepKind::TypeText);
                      typed.text.assign(16 * 1024, 't');
                      document.steps.push_back(std::move(typed));
                  }
                  return Json::readDocument(Json::writeDocument(document, std::nullopt, 1 << 25)) == document;
              }),
              0);
#endif
}

TEST(Json, StepListsLongerThanAnyWrittenDocumentAreRefusedBeforeBuildingSteps)
{
    MacroStep shortest = Keyloom::Test::step(StepKind::Else);
    EXPECT_EQ(Json::writeStep(shortest).size() + 1, 33'554'432 / Json::maxDecodedSteps);

    std::string text = R"({"steps":[{})";
    for (std::size_t i = 1; i <= Json::maxDecodedSteps; ++i)
        text += ",{}";
    EXPECT_EQ(Keyloom::Test::macroErrorOf([&] { Json::readDocument(text + "]}"); }),
              "The resource limit is 250,000 actions.");
}

TEST(Json, GeneralValues)
{
    const Json::Value v = Json::parse(R"({"a":[1,-2,18446744073709551615,1.5,"s/\/",true,null],"b":{}})");
    const auto& a = v.at("a").asArray();
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(a[0].asInteger(), 1);
    EXPECT_EQ(a[1].asInteger(), -2);
    EXPECT_EQ(a[2].asUnsigned(), UINT64_MAX);
    EXPECT_THROW(a[2].asInteger(), JsonError);
    EXPECT_THROW(a[1].asUnsigned(), JsonError);
    EXPECT_EQ(a[3].asReal(), 1.5);
    EXPECT_THROW(a[3].asInteger(), JsonError);
    EXPECT_EQ(a[4].asString(), "s//");
    EXPECT_TRUE(a[5].asBool());
    EXPECT_TRUE(a[6].isNull());
    EXPECT_THROW(a[6].asBool(), JsonError);
    EXPECT_EQ(v.find("c"), nullptr);
    EXPECT_THROW(v.at("A"), JsonError);
    EXPECT_EQ(Json::write(v), R"({"a":[1,-2,18446744073709551615,1.5,"s//",true,null],"b":{}})");
    EXPECT_EQ(Json::write(v, {.escapeSlash = true}),
              R"({"a":[1,-2,18446744073709551615,1.5,"s\/\/",true,null],"b":{}})");
    EXPECT_THROW(Json::parse("[" + std::string(2000, '[') + std::string(2001, ']')), JsonError);
}
