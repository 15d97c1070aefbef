#include "desktop/Sharing.h"

#include "core/Playback.h"
#include "core/Storage.h"
#include "core/Text.h"
#include "core/Validation.h"
#include "tests/support/Builders.h"
#include "tests/support/RecordingPlatform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>

namespace Keyloom {
namespace {

namespace fs = std::filesystem;
using Test::PlatformCall;
using Test::RecordingPlatform;
using Test::step;
using Test::TempDir;
using Test::writeFile;

MacroDocument macro(std::vector<MacroStep> steps)
{
    return Test::document(std::move(steps));
}

MacroStep findImage(std::string target)
{
    MacroStep s = step(StepKind::WaitImage);
    s.target = std::move(target);
    s.width = 40;
    s.height = 30;
    return s;
}

MacroStep screenshot(std::string target)
{
    MacroStep s = step(StepKind::Screenshot);
    s.target = std::move(target);
    s.width = 40;
    s.height = 30;
    return s;
}

MacroStep withTarget(StepKind kind, std::string target)
{
    MacroStep s = step(kind);
    s.target = std::move(target);
    return s;
}

MacroStep typeText(std::string text)
{
    MacroStep s = step(StepKind::TypeText);
    s.text = std::move(text);
    return s;
}

std::string contentOf(const fs::path& file)
{
    return MacroStorage::readBounded(file);
}

// Large files by size and hash, so that a failing comparison prints something readable.
std::string summary(std::string bytes)
{
    if (bytes.size() <= 256)
        return bytes;
    return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(bytes));
}

// Every entry under `root` by relative path, with a file's content or the kind of anything else: equal trees
// mean nothing was added, removed or changed.
std::map<std::string, std::string> tree(const fs::path& root)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).string();
        const fs::file_status status = entry.symlink_status();
        if (fs::is_regular_file(status)) {
            std::string bytes(entry.file_size(), '\0');
            std::ifstream(entry.path(), std::ios::binary)
                .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            entries[name] = summary(std::move(bytes));
        } else {
            entries[name] = fs::is_directory(status) ? "<folder>" : "<other>";
        }
    }
    return entries;
}

std::vector<fs::path> exportFolders(const fs::path& destination)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(destination))
        if (entry.path().filename().string().starts_with(PortableExport::folderPrefix))
            found.push_back(entry.path());
    return found;
}

// What `action` throws, as its text; "(no error)" when it returns.
std::string errorText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

MacroDocument exported(const fs::path& folder)
{
    return MacroStorage::decode(contentOf(folder / "macro.klom"), true);
}

TEST(PortableExport, FolderHoldsTheMacroItsAssetsAndTheReadMe)
{
    TempDir temp;
    const fs::path sources = temp / "sources";
    const fs::path destination = temp / "destination";
    fs::create_directories(sources);
    fs::create_directories(destination);
    writeFile(sources / "rows.csv", "name\nAda\n");
    writeFile(sources / "t.png", std::string("\x89PNG\r\n\x1a\n\0binary", 16));

    const MacroDocument document = macro({
        screenshot("shots/before.png"),                                 // 0
        withTarget(StepKind::CsvLoop, (sources / "rows.csv").string()), // 1
        withTarget(StepKind::EndLoop, ""),                              // 2
        findImage((sources / "t.png").string()),                        // 3
        withTarget(StepKind::Launch, "/usr/bin/true"),                  // 4
        withTarget(StepKind::IfFile, "results/done.txt"),               // 5
        withTarget(StepKind::EndIf, ""),                                // 6
        withTarget(StepKind::CsvLoop, (sources / "rows.csv").string()), // 7
        withTarget(StepKind::EndLoop, ""),                              // 8
    });
    const MacroDocument original = document;

    const fs::path folder = PortableExport::exportMacro(document, std::nullopt, destination, std::nullopt);

    EXPECT_EQ(folder.parent_path(), destination);
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("Keyloom Export [0-9A-F]{8}")))
        << folder.filename();
    EXPECT_EQ(document, original);

    const MacroDocument saved = exported(folder);
    ASSERT_EQ(saved.steps.size(), document.steps.size());
    const std::vector<std::string> targets = {
        "Output/screenshot-0.png",
        "Assets/1-rows.csv",
        "",
        "Assets/3-t.png",
        "/usr/bin/true",
        "results/done.txt",
        "",
        "Assets/7-rows.csv",
        "",
    };
    for (std::size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(saved.steps[i].target, targets[i]);
        EXPECT_EQ(saved.steps[i].id, document.steps[i].id);
    }
    EXPECT_EQ(saved.name, document.name);

    // No Output folder until a screenshot is taken, no application copy when not running from an image, and no
    // temporary file left over.
    const std::map<std::string, std::string> expected = {
        {"Assets", "<folder>"},
        {"Assets/1-rows.csv", "name\nAda\n"},
        {"Assets/3-t.png", contentOf(sources / "t.png")},
        {"Assets/7-rows.csv", "name\nAda\n"},
        {"Read me.txt", summary(std::string(PortableExport::readMe))},
        {"macro.klom", summary(contentOf(folder / "macro.klom"))},
    };
    EXPECT_EQ(tree(folder), expected);
    EXPECT_FALSE(contentOf(folder / "Read me.txt").ends_with('\n'));
}

TEST(PortableExport, DisabledStepsAreExportedToo)
{
    TempDir temp;
    writeFile(temp / "t.png", "image");
    MacroStep image = findImage((temp / "t.png").string());
    image.enabled = false;
    const fs::path folder = PortableExport::exportMacro(macro({image}), std::nullopt, temp.path(), std::nullopt);
    EXPECT_EQ(exported(folder).steps[0].target, "Assets/0-t.png");
    EXPECT_EQ(contentOf(folder / "Assets/0-t.png"), "image");
}

TEST(PortableExport, RelativeTargetsResolveAgainstTheDocumentFolderOrElseTheDestination)
{
    struct Case
    {
        const char* name;
        bool saved; // the document has a folder
        const char* target;
        const char* readFrom; // relative to the folder it resolves against
        const char* asset;
    };
    const Case cases[] = {
        {"saved, plain name", true, "t.png", "t.png", "Assets/0-t.png"},
        {"saved, subfolder", true, "images/t.png", "images/t.png", "Assets/0-t.png"},
        {"saved, dot segments", true, "images/../other/./t.png", "other/t.png", "Assets/0-t.png"},
        {"never saved", false, "images/t.png", "images/t.png", "Assets/0-t.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const fs::path base = temp / "documents";
        const fs::path destination = temp / "destination";
        const fs::path resolvesIn = c.saved ? base : destination;
        fs::create_directories(resolvesIn / fs::path(c.readFrom).parent_path());
        fs::create_directories(base / "images");
        fs::create_directories(destination / "images");
        writeFile(resolvesIn / c.readFrom, "the right one");
        // The same name in the other folder must not be read.
        writeFile((c.saved ? destination : base) / "images/t.png", "the wrong one");

        const fs::path folder = PortableExport::exportMacro(
            macro({findImage(c.target)}), c.saved ? std::optional(base) : std::nullopt, destination, std::nullopt);
        EXPECT_EQ(exported(folder).steps[0].target, c.asset);
        EXPECT_EQ(contentOf(folder / c.asset), "the right one");
    }
}

// The folder is carried elsewhere and the originals are gone: the macro still validates, and when played from
// there every file it reads comes from inside the folder.
TEST(PortableExport, ExportedFolderPlaysOnItsOwn)
{
    TempDir temp;
    const fs::path documents = temp / "documents";
    fs::create_directories(documents / "data");
    writeFile(documents / "data/people.csv", "name\nAda\nGrace\n");
    writeFile(documents / "button.png", "template");
    MacroDocument document = macro({
        withTarget(StepKind::CsvLoop, "data/people.csv"),
        typeText("${row.name}"),
        withTarget(StepKind::EndLoop, ""),
        findImage("button.png"),
        screenshot("/somewhere/else/shot.png"),
    });
    document.playback.startDelayMs = 0;
    document.playback.betweenLoopsMs = 0;

    const fs::path folder = PortableExport::exportMacro(document, documents, temp / "out", std::nullopt);
    const fs::path carried = temp / "elsewhere" / "Carried";
    fs::create_directories(carried.parent_path());
    fs::rename(folder, carried);
    fs::remove_all(documents);

    const MacroDocument opened = MacroStorage::decode(contentOf(carried / "macro.klom"), true);
    EXPECT_NO_THROW(MacroValidator::executable(opened));
    auto platform = std::make_shared<RecordingPlatform>();
    PlaybackEngine engine(platform);
    engine.run(opened, 0, false, carried, {}, {});

    EXPECT_EQ(platform->executedTexts(), (std::vector<std::string>{"Ada", "Grace", ""}));
    const auto checks = platform->calls(PlatformCall::Kind::Check);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].step.target, (carried / "Assets/3-button.png").string());
    EXPECT_EQ(contentOf(checks[0].step.target), "template");
    const auto executed = platform->calls(PlatformCall::Kind::Execute);
    ASSERT_FALSE(executed.empty());
    EXPECT_EQ(executed.back().step.target, (carried / "Output/screenshot-4.png").string());
}

TEST(PortableExport, TwoExportsToOneDestinationMakeTwoFolders)
{
    TempDir temp;
    const MacroDocument document = macro({typeText("hello")});
    const fs::path first = PortableExport::exportMacro(document, std::nullopt, temp.path(), std::nullopt);
    const fs::path second = PortableExport::exportMacro(document, std::nullopt, temp.path(), std::nullopt);
    EXPECT_NE(first, second);
    EXPECT_EQ(exportFolders(temp.path()).size(), 2u);
    EXPECT_EQ(exported(first).steps, exported(second).steps);
}

TEST(PortableExport, MissingDestinationIsCreatedWithItsParents)
{
    TempDir temp;
    const fs::path destination = temp / "a" / "b";
    const fs::path folder =
        PortableExport::exportMacro(macro({typeText("x")}), std::nullopt, destination, std::nullopt);
    EXPECT_EQ(folder.parent_path(), destination);
    EXPECT_TRUE(fs::is_regular_file(folder / "macro.klom"));
}

// Refused before anything is made: the validator's own message, and the destination as it was.
TEST(PortableExport, RefusalsMakeNothing)
{
    MacroDocument windows = macro({typeText("x")});
    windows.formatVersion = 1;
    windows.platform = "Windows";
    windows.coordinateSystem = "windowsPixels";
    const MacroDocument invalid = macro({withTarget(StepKind::EndLoop, "")});
    const MacroDocument valid = macro({typeText("x")});

    TempDir temp;
    const fs::path file = temp / "a file";
    writeFile(file, "kept");
    const fs::path missing = temp / "missing" / "deeper";
    struct Case
    {
        const char* name;
        const MacroDocument& document;
        fs::path destination;
        std::string expected; // what the report contains
    };
    const Case cases[] = {
        {"Windows macro", windows, missing, errorText([&] { MacroValidator::executable(windows); })},
        {"invalid macro", invalid, missing, errorText([&] { MacroValidator::validate(invalid); })},
        {"destination is a file", valid, file, "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.expected, "(no error)");
        const auto before = tree(temp.path());
        const std::string got =
            errorText([&] { PortableExport::exportMacro(c.document, std::nullopt, c.destination, std::nullopt); });
        EXPECT_NE(got.find(c.expected), std::string::npos) << got;
        EXPECT_EQ(tree(temp.path()), before);
    }
}

// Each failure after the folder was made: the first error is reported, and the export folder and the parents the
// export made are gone while everything that was in the destination before is untouched.
TEST(PortableExport, FailuresRemoveOnlyWhatTheExportMade)
{
    struct Case
    {
        const char* name;
        // The failing step and its target in the sources folder.
        StepKind kind;
        const char* target;
        bool isApplication; // the target names the application to copy instead
    };
    const Case cases[] = {
        {"missing asset", StepKind::WaitImage, "missing.png", false},
        {"33 MiB asset", StepKind::WaitImage, "huge.png", false},
        {"FIFO as an asset", StepKind::CsvLoop, "pipe.csv", false},
        {"folder as the CSV target", StepKind::CsvLoop, "folder", false},
        {"variable in a target", StepKind::WaitImage, "${name}.png", false},
        {"application path is a folder", StepKind::Comment, "folder", true},
        {"FIFO as the application", StepKind::Comment, "pipe.csv", true},
    };
    for (const bool destinationExisted : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (destinationExisted ? "" : ", destination made by the export"));
            TempDir temp;
            const fs::path sources = temp / "sources";
            fs::create_directories(sources / "folder");
            writeFile(sources / "good.png", "good");
            writeFile(sources / "huge.png", "");
            fs::resize_file(sources / "huge.png", 33 * 1024 * 1024);
            ASSERT_EQ(::mkfifo((sources / "pipe.csv").c_str(), 0600), 0);

            const fs::path destination = destinationExisted ? temp / "destination" : temp / "new" / "destination";
            if (destinationExisted) {
                fs::create_directories(destination / "Keep");
                writeFile(destination / "notes.txt", "mine");
                writeFile(destination / "Keep" / "macro.klom", "older");
                writeFile(destination / "Assets", "not a folder of the export");
            }

            // A good asset before the failing step, so something has been written when it fails, and a second
            // fault after it, which must not be the one reported.
            std::vector<MacroStep> steps = {findImage("good.png"), screenshot("shot.png")};
            MacroStep failing = c.kind == StepKind::WaitImage ? findImage(c.target) : withTarget(c.kind, c.target);
            steps.push_back(failing);
            if (c.kind == StepKind::CsvLoop)
                steps.push_back(withTarget(StepKind::EndLoop, ""));
            steps.push_back(findImage("also-missing.png"));

            const fs::path source = sources / c.target;
            std::string expected;
            if (c.isApplication)
                expected = "\"" + source.string() + "\" is not a regular file.";
            else if (std::string_view(c.target).starts_with("${"))
                expected = PortableExport::variableTargetMessage;
            else
                expected = errorText([&] { MacroStorage::readBounded(source); });
            // Every failure names its file, also where the reader's own text does not.
            if (expected.find(source.string()) == std::string::npos && !std::string_view(c.target).starts_with("${"))
                expected = "\"" + source.string() + "\": " + expected;
            if (c.isApplication)
                steps.pop_back(); // the application is copied after every asset

            const auto before = tree(temp.path());
            const std::string got = errorText([&] {
                PortableExport::exportMacro(macro(steps), sources, destination,
                                            c.isApplication ? std::optional(source) : std::nullopt);
            });
            EXPECT_EQ(got, expected);
            EXPECT_EQ(tree(temp.path()), before);
        }
    }
}

// Asset names are "<index>-<source name>", which a long source name would push past the 255 bytes a file name may
// take: the stem is cut on a character boundary and the extension stays.
TEST(PortableExport, LongAssetNamesAreCutToTheFileNameLimit)
{
    TempDir temp;
    const fs::path sources = temp / "sources";
    fs::create_directories(sources);
    struct Case
    {
        std::string source;    // file name in the sources folder
        std::string extension; // kept at the end of the asset name
    };
    std::string accented;
    for (int i = 0; i < 125; ++i)
        accented += "é"; // two bytes each: 250 bytes
    const Case cases[] = {
        {std::string(250, 'a') + ".png", ".png"},
        {accented + ".csv", ".csv"},
        {"x" + accented + ".csv", ".csv"}, // the cut falls between two characters here, inside one above
        {std::string(254, 'b'), ""},
        {"c." + std::string(252, 'e'), ""}, // an extension that leaves no room is cut like the rest
    };
    std::vector<MacroStep> steps;
    for (const Case& c : cases) {
        writeFile(sources / c.source, "data of " + c.source);
        steps.push_back(findImage(c.source));
    }
    const fs::path folder = PortableExport::exportMacro(macro(steps), sources, temp / "out", std::nullopt);
    const MacroDocument saved = exported(folder);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.source);
        const std::string& target = saved.steps[i].target;
        ASSERT_TRUE(target.starts_with("Assets/" + std::to_string(i) + "-")) << target;
        const std::string name = target.substr(7);
        EXPECT_LE(name.size(), 255u);
        EXPECT_GE(name.size(), 254u); // cut no further than a character boundary needs
        EXPECT_TRUE(Text::validUtf8(name)) << name;
        EXPECT_TRUE(name.ends_with(c.extension)) << name;
        EXPECT_EQ(contentOf(folder / target), "data of " + c.source);
    }
}

TEST(PortableExport, ApplicationImageIsCopiedWithItsExecuteBit)
{
    TempDir temp;
    const fs::path image = temp / "Keyloom-x86_64.AppImage";
    writeFile(image, "#!/bin/sh\nexit 0\n");
    fs::permissions(image, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const fs::path folder = PortableExport::exportMacro(macro({typeText("x")}), std::nullopt, temp / "out", image);
    const fs::path copy = folder / "Keyloom.AppImage";
    EXPECT_EQ(contentOf(copy), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_all);
    EXPECT_EQ(tree(folder).size(), 3u) << "macro, application and read-me only";
}

class Environment
{
public:
    Environment(const char* name, const std::optional<std::string>& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        set(value);
    }
    ~Environment() { set(m_old); }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    void set(const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(m_name, value->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    const char* m_name;
    std::optional<std::string> m_old;
};

// $APPIMAGE counts only for the process the image started: programs started from an image inherit it.
TEST(PortableExport, RunningImageIsTheOneOurExecutableLivesIn)
{
    const fs::path executable = fs::read_symlink("/proc/self/exe");
    const std::string ownMount = executable.parent_path().string();
    struct Case
    {
        const char* name;
        std::optional<std::string> image, mount;
        bool found;
    };
    const Case cases[] = {
        {"no image", std::nullopt, ownMount, false},
        {"empty image", "", ownMount, false},
        {"image without a mount", "/opt/Keyloom.AppImage", std::nullopt, false},
        {"another program's image", "/opt/Other.AppImage", "/tmp/.mount_Other", false},
        {"mount beside ours", "/opt/Keyloom.AppImage", ownMount + "-other", false},
        {"started from the image", "/opt/Keyloom.AppImage", ownMount, true},
        {"mount above the executable", "/opt/Keyloom.AppImage", executable.parent_path().parent_path().string(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Environment image("APPIMAGE", c.image);
        Environment mount("APPDIR", c.mount);
        const auto found = PortableExport::runningImage();
        EXPECT_EQ(found.has_value(), c.found);
        if (c.found && found) {
            EXPECT_EQ(*found, fs::path(*c.image));
        }
    }
}

} // namespace
} // namespace Keyloom
