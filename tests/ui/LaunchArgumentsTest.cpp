#include "app/ui/KeyloomApp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Keyloom {
namespace {

struct Split
{
    std::vector<std::string> qt;
    std::vector<std::filesystem::path> files;
};

Split split(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    KeyloomApp::Options options;
    const std::vector<char*> qt = KeyloomApp::splitArguments(static_cast<int>(arguments.size()), argv.data(), options);
    Split result;
    EXPECT_FALSE(qt.empty());
    EXPECT_EQ(qt.back(), nullptr);
    for (std::size_t i = 0; i + 1 < qt.size(); ++i) {
        result.qt.emplace_back(qt[i]);
    }
    result.files = options.files;
    return result;
}

TEST(LaunchArguments, EveryArgumentIsAFileButTheSessionManagersRestartOption)
{
    // As Qt writes the restart command: the session manager's client id, then the key.
    const std::string restart = "10d0c3b2a1f0e000170430551200000123450000_1704305512_845113";
    struct Case
    {
        std::vector<std::string> arguments;
        std::vector<std::string> qt;
        std::vector<std::filesystem::path> files;
    };
    const Case cases[] = {
        {{"keyloom"}, {"keyloom"}, {}},
        {{"keyloom", "a.klom", "-reverse", "-style", "caf\xE9.klom"},
         {"keyloom"},
         {"a.klom", "-reverse", "-style", "caf\xE9.klom"}},
        {{"keyloom", "-session", restart}, {"keyloom", "-session", restart}, {}},
        {{"keyloom", "-session", restart, "a.klom"}, {"keyloom", "-session", restart}, {"a.klom"}},
        // Files that only look like it.
        {{"keyloom", "-session", "notes.klom"}, {"keyloom"}, {"-session", "notes.klom"}},
        {{"keyloom", "-session"}, {"keyloom"}, {"-session"}},
        {{"keyloom", "-session", "_1704305512"}, {"keyloom"}, {"-session", "_1704305512"}},
        {{"keyloom", "a.klom", "-session", restart}, {"keyloom"}, {"a.klom", "-session", restart}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Split result = split(c.arguments);
        EXPECT_EQ(result.qt, c.qt);
        EXPECT_EQ(result.files, c.files);
    }
}

} // namespace
} // namespace Keyloom
