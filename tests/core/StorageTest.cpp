#include "core/Storage.h"

#include "core/Json.h"
#include "core/Validation.h"
#include "tests/support/Builders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace Keyloom;
using Keyloom::Test::macroErrorOf;
using Keyloom::Test::TempDir;
using Keyloom::Test::writeFile;

namespace {

// A file of the given size without writing its bytes (a hole reads as zeros).
void sparseFile(const std::filesystem::path& file, std::int64_t size)
{
    writeFile(file, "");
    std::filesystem::resize_file(file, static_cast<std::uintmax_t>(size));
}

std::vector<std::string> temporaryFiles(const std::filesystem::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".") && name.ends_with(".tmp"))
            found.push_back(name);
    }
    return found;
}

unsigned mode(const std::filesystem::path& file)
{
    struct stat info = {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// A document whose encoded form is exactly `size` bytes (the name pads it).
MacroDocument documentOfSize(std::size_t size)
{
    MacroDocument document;
    document.name.clear();
    const std::size_t base = MacroStorage::encode(document).size();
    document.name.assign(size - base, 'n');
    return document;
}

} // namespace

TEST(MacroStorage, ReadBoundedAcceptsRegularFilesUpToTheLimit)
{
    TempDir dir;
    const std::string binary("abc\0def", 7);
    writeFile(dir / "small", binary);
    writeFile(dir / "empty", "");
    sparseFile(dir / "limit", MacroStorage::maxBytes);
    EXPECT_EQ(MacroStorage::readBounded(dir / "small"), binary);
    EXPECT_EQ(MacroStorage::readBounded(dir / "empty"), "");
    EXPECT_EQ(MacroStorage::readBounded(dir / "limit").size(), static_cast<std::size_t>(MacroStorage::maxBytes));
}

TEST(MacroStorage, ReadBoundedRefusals)
{
    TempDir dir;
    sparseFile(dir / "over", MacroStorage::maxBytes + 1);
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    using namespace std::string_literals;
    const std::vector<std::pair<std::filesystem::path, std::string>> cases{
        {dir / "over", "File exceeds the 32 MB resource limit."},
        {dir / "folder", "\"" + (dir / "folder").string() + "\" is not a regular file."},
        {dir / "fifo", "\"" + (dir / "fifo").string() + "\" is not a regular file."},
        {"/dev/zero", "\"/dev/zero\" is not a regular file."},
        {(dir / "small").string() + "\0tail"s, "File paths cannot contain NUL characters."},
    };
    for (const auto& [file, message] : cases) {
        SCOPED_TRACE(file.string());
        EXPECT_EQ(macroErrorOf([&file = file] { MacroStorage::readBounded(file); }), message);
    }
    try {
        MacroStorage::readBounded(dir / "missing");
        ADD_FAILURE() << "a missing file was read";
    } catch (const MacroError&) {
        ADD_FAILURE() << "a missing file is the file system's error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(error.what()).find("missing"), std::string::npos);
    }
}

TEST(MacroStorage, AtomicWriteCreatesFoldersAndOwnerOnlyFiles)
{
    TempDir dir;
    const auto target = dir / "a" / "b" / "macro.klom";
    MacroStorage::atomicWrite("first", target);
    EXPECT_EQ(MacroStorage::readBounded(target), "first");
    EXPECT_EQ(mode(target), 0600u);
    EXPECT_TRUE(temporaryFiles(target.parent_path()).empty());

    // An existing, wider file is replaced by an owner-only one, also under a permissive umask.
    writeFile(dir / "wide", "old");
    std::filesystem::permissions(dir / "wide", std::filesystem::perms::all);
    const mode_t previous = ::umask(0);
    MacroStorage::atomicWrite("new", dir / "wide");
    ::umask(previous);
    EXPECT_EQ(MacroStorage::readBounded(dir / "wide"), "new");
    EXPECT_EQ(mode(dir / "wide"), 0600u);
    EXPECT_TRUE(temporaryFiles(dir.path()).empty());
}

TEST(MacroStorage, AtomicWriteFailuresLeaveNothingBehind)
{
    TempDir dir;
    // Rename over a folder that holds something fails; the temporary file goes.
    std::filesystem::create_directories(dir / "taken" / "inside");
    EXPECT_EQ(macroErrorOf([&] { MacroStorage::atomicWrite("x", dir / "taken"); }),
              "Atomic save failed: " + std::generic_category().message(EISDIR) + ".");
    EXPECT_TRUE(temporaryFiles(dir.path()).empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken" / "inside"));

    // A folder nobody may create files in (even root cannot in /proc).
    EXPECT_EQ(macroErrorOf([] { MacroStorage::atomicWrite("x", "/proc/keyloom-test.klom"); }),
              "Cannot create temporary save file.");

    // A file where the folder should be: the file system's error, before anything is written.
    writeFile(dir / "plain", "keep");
    EXPECT_THROW(MacroStorage::atomicWrite("x", dir / "plain" / "macro.klom"), std::filesystem::filesystem_error);
    EXPECT_EQ(MacroStorage::readBounded(dir / "plain"), "keep");

    using namespace std::string_literals;
    EXPECT_EQ(macroErrorOf([&] { MacroStorage::atomicWrite("x", (dir / "n").string() + "\0x"s); }),
              "File paths cannot contain NUL characters.");
    EXPECT_FALSE(std::filesystem::exists(dir / "n"));
}

TEST(MacroStorage, ConcurrentWritesToOneTargetNeverMix)
{
    TempDir dir;
    const auto target = dir / "shared.klom";
    const std::string a(200'000, 'a');
    const std::string b(300'000, 'b');
    std::thread first([&] {
        for (int i = 0; i < 30; ++i)
            MacroStorage::atomicWrite(a, target);
    });
    for (int i = 0; i < 30; ++i)
        MacroStorage::atomicWrite(b, target);
    first.join();
    const std::string last = MacroStorage::readBounded(target);
    EXPECT_TRUE(last == a || last == b);
    EXPECT_TRUE(temporaryFiles(dir.path()).empty());
}

TEST(MacroStorage, AtomicWriteThroughALinkReplacesItsTarget)
{
    TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directory(dir / "real");
    writeFile(dir / "real" / "macro.klom", "old");
    struct Case
    {
        const char* name;
        fs::path link;
        fs::path pointsTo; // as written in the link
        fs::path target;   // the file that must receive the text
    };
    fs::create_directory(dir / "links");
    fs::create_symlink("../real/macro.klom", dir / "links" / "relative");
    fs::create_symlink(dir / "links" / "relative", dir / "chained");
    fs::create_symlink(dir / "real" / "absent.klom", dir / "dangling");
    const Case cases[] = {
        {"relative link in another folder", dir / "links" / "relative", "../real/macro.klom",
         dir / "real" / "macro.klom"},
        {"link to a link", dir / "chained", dir / "links" / "relative", dir / "real" / "macro.klom"},
        {"dangling link", dir / "dangling", dir / "real" / "absent.klom", dir / "real" / "absent.klom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = std::string("through ") + c.name;
        MacroStorage::atomicWrite(text, c.link);
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(fs::read_symlink(c.link), c.pointsTo);
        EXPECT_EQ(MacroStorage::readBounded(c.target), text);
        EXPECT_EQ(mode(c.target), 0600u);
        EXPECT_TRUE(temporaryFiles(c.target.parent_path()).empty());
        EXPECT_TRUE(temporaryFiles(c.link.parent_path()).empty());
    }

    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    try {
        MacroStorage::atomicWrite("x", dir / "loop-a");
        ADD_FAILURE() << "a link loop was written";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels);
    }
    EXPECT_TRUE(fs::is_symlink(dir / "loop-a"));
}

TEST(MacroStorage, AtomicWriteRemovesOnlyStaleTemporariesOfItsOwn)
{
    TempDir dir;
    // What a killed write leaves: our name form, nobody holding it.
    const std::string stale = "." + Uuid::random().text() + ".tmp";
    writeFile(dir / stale, std::string(4096, 's'));
    // A write in progress holds its temporary file locked.
    const std::string busy = "." + Uuid::random().text() + ".tmp";
    writeFile(dir / busy, "busy");
    const int held = ::open((dir / busy).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Names that are not ours.
    const std::vector<std::string> foreign{".notes.tmp", ".keep-" + Uuid::random().text() + ".tmp",
                                           Uuid::random().text() + ".tmp"};
    for (const std::string& name : foreign)
        writeFile(dir / name, "theirs");

    MacroStorage::atomicWrite("data", dir / "macro.klom");
    EXPECT_FALSE(std::filesystem::exists(dir / stale));
    EXPECT_TRUE(std::filesystem::exists(dir / busy));
    for (const std::string& name : foreign) {
        SCOPED_TRACE(name);
        EXPECT_EQ(MacroStorage::readBounded(dir / name), "theirs");
    }
    ::close(held);
    MacroStorage::atomicWrite("data", dir / "macro.klom");
    EXPECT_FALSE(std::filesystem::exists(dir / busy));
}

// A full disk or a size limit shows while the data is written: the message names the file being saved, not the
// hidden temporary file beside it.
TEST(MacroStorage, AtomicWriteFailuresNameTheTarget)
{
    TempDir dir;
    const auto target = dir / "macro.klom";
    writeFile(target, "old");
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit limit = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit small{1024, limit.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        MacroStorage::atomicWrite(std::string(4096, 'x'), target);
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::file_too_large);
        message = error.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_NE(message.find("\"" + target.string() + "\""), std::string::npos) << message;
    EXPECT_EQ(message.find(".tmp"), std::string::npos) << message;
    EXPECT_EQ(MacroStorage::readBounded(target), "old");
    EXPECT_TRUE(temporaryFiles(dir.path()).empty());
}

TEST(MacroStorage, DecodeLimitsMarkAndVersion)
{
    MacroDocument document;
    document.steps.resize(2);
    const std::string text = MacroStorage::encode(document);
    EXPECT_EQ(MacroStorage::decode(text, true), document);
    EXPECT_EQ(MacroStorage::decode("\xEF\xBB\xBF" + text, true), document);

    const std::vector<std::pair<std::string, std::string>> failures{
        {R"({"formatVersion":3})", "Unsupported macro version."},
        {R"({"formatVersion":0})", "Unsupported macro version."},
        {std::string(static_cast<std::size_t>(MacroStorage::maxBytes) + 1, ' '),
         "Macro exceeds the 32 MB resource limit."},
    };
    for (bool validate : {false, true})
        for (const auto& [bytes, message] : failures) {
            SCOPED_TRACE(bytes.substr(0, 20));
            EXPECT_EQ(macroErrorOf([&bytes = bytes, validate] { MacroStorage::decode(bytes, validate); }), message);
        }
    EXPECT_EQ(MacroStorage::decode(R"({"formatVersion":1})", false).formatVersion, 1);
    EXPECT_THROW(MacroStorage::decode("\xEF\xBB", false), JsonError);
}

TEST(MacroStorage, DecodeInPlaceReadsNothingPastTheText)
{
    MacroDocument document;
    document.steps.resize(3);
    document.steps[1].x = 12.5;
    const std::string text = MacroStorage::encode(document);
    // The spare capacity holds bytes that would complete or change the text if they were read as part of it.
    const std::vector<std::pair<std::string, std::size_t>> cases{
        {text + std::string(200, ' '), text.size()},
        {"\xEF\xBB\xBF" + text + R"(,"x":1})" + std::string(100, 'x'), text.size() + 3},
        {R"({"name":"abc"})" + std::string(100, '}'), 12},
        {R"({"steps":[1)" + std::string(100, ']'), 11},
    };
    for (const auto& [buffer, size] : cases) {
        SCOPED_TRACE(buffer.substr(0, size));
        std::string bytes = buffer;
        bytes.resize(size);
        ASSERT_GE(bytes.capacity() - bytes.size(), Json::parsePadding);
        const std::string_view view = bytes;
        std::string inPlace = "no error", copied = "no error";
        try {
            const MacroDocument a = MacroStorage::decode(bytes, false);
            EXPECT_EQ(a, MacroStorage::decode(view, false));
            EXPECT_EQ(a, document);
        } catch (const std::exception& error) {
            inPlace = error.what();
        }
        try {
            MacroStorage::decode(view, false);
        } catch (const std::exception& error) {
            copied = error.what();
        }
        EXPECT_EQ(inPlace, copied);
    }
    EXPECT_GE(MacroStorage::readBounded(KEYLOOM_TEST_DATA "/fuzz/decode/empty-object").capacity(),
              2 + Json::parsePadding);
}

// Large documents take another way through the reader (its parsed form is given back as the steps are read),
// so they must read back exactly as small ones do: every field, texts with escapes and other scripts, and
// members the reader ignores, nested, between a step's own.
TEST(MacroStorage, LargeDocumentsReadBackExactly)
{
    MacroDocument document;
    document.name = "Large \"one\"";
    document.steps.resize(60'000);
    for (std::size_t i = 0; i < document.steps.size(); ++i) {
        MacroStep& s = document.steps[i];
        s.kind = allStepKinds()[i % allStepKinds().size()];
        s.delayMs = static_cast<std::int64_t>(i % 977);
        s.x = static_cast<double>(i) + 0.25;
        s.y = -static_cast<double>(i % 1080) / 3;
        s.keyCode = static_cast<std::int64_t>(i % 128);
        s.flags = i % 5 == 0 ? 0x100000 : 0;
        s.enabled = i % 7 != 0;
        if (i % 3 == 0)
            s.text = "line " + std::to_string(i) + "\n\t\"quoted\" caf\u00e9 \U0001F600";
        if (i % 11 == 0)
            s.target = "C:\\path\\" + std::to_string(i);
        if (i % 13 == 0)
            s.note = std::string(200, 'n');
    }
    const std::string text = MacroStorage::encode(document);
    ASSERT_GT(text.size(), std::size_t{8} << 20);
    EXPECT_EQ(MacroStorage::decode(text, false), document);
    EXPECT_EQ(MacroStorage::decode(std::string_view(text), false), document);

    std::string extra;
    const std::string_view kind = R"("kind":)";
    for (std::size_t at = 0;;) {
        const std::size_t next = text.find(kind, at);
        extra.append(text, at, next == std::string::npos ? std::string::npos : next - at);
        if (next == std::string::npos)
            break;
        extra += R"("zz":{"a":[1,"x\u00e9",{"b":null}],"c":"\"}"},)";
        at = next;
        extra += kind;
        at += kind.size();
    }
    EXPECT_EQ(MacroStorage::decode(extra, false), document);
}

TEST(MacroStorage, EncodeRefusesDocumentsOverTheLimit)
{
    MacroDocument document;
    document.steps.resize(1);
    document.steps[0].text.assign(static_cast<std::size_t>(MacroStorage::maxBytes), 'a');
    EXPECT_EQ(macroErrorOf([&] { MacroStorage::encode(document); }), "Macro exceeds the 32 MB resource limit.");
    EXPECT_EQ(MacroStorage::encode(documentOfSize(static_cast<std::size_t>(MacroStorage::maxBytes))).size(),
              static_cast<std::size_t>(MacroStorage::maxBytes));
}

TEST(MacroStorage, SaveValidatesUnlessRecoveringAndStampsOnlyTheFile)
{
    TempDir dir;
    MacroDocument invalid;
    invalid.modifiedUtc = "2000-01-01T00:00:00Z";
    invalid.playback.speed = 0;
    const std::optional<std::string> validatorMessage = macroErrorOf([&] { MacroValidator::validate(invalid); });
    ASSERT_NE(validatorMessage, std::nullopt);
    EXPECT_EQ(macroErrorOf([&] { MacroStorage::save(invalid, dir / "m.klom", false); }), validatorMessage);
    EXPECT_FALSE(std::filesystem::exists(dir / "m.klom"));
    EXPECT_TRUE(temporaryFiles(dir.path()).empty());

    MacroStorage::save(invalid, dir / "m.klom", true);
    EXPECT_EQ(invalid.modifiedUtc, "2000-01-01T00:00:00Z");
    MacroDocument written = MacroStorage::decode(MacroStorage::readBounded(dir / "m.klom"), false);
    EXPECT_NE(written.modifiedUtc, invalid.modifiedUtc);
    EXPECT_EQ(written.modifiedUtc.size(), 20u);
    EXPECT_EQ(written.modifiedUtc.back(), 'Z');
    written.modifiedUtc = invalid.modifiedUtc;
    EXPECT_EQ(written, invalid);
}

TEST(MacroStorage, RecordingCapacity)
{
    constexpr std::int64_t room = 33'550'336;
    EXPECT_EQ(MacroStorage::recordingCapacity(documentOfSize(500)), (room - 500) / 512 - 160);
    const auto nearFull = static_cast<std::size_t>(room - 161 * 512);
    EXPECT_EQ(MacroStorage::recordingCapacity(documentOfSize(nearFull)), 1);
    const std::string limit = "This macro is near the recording resource limit. Save it and start a new recording.";
    EXPECT_EQ(macroErrorOf([&] { MacroStorage::recordingCapacity(documentOfSize(nearFull + 1)); }), limit);

    MacroDocument many;
    many.steps.resize(249'839);
    EXPECT_EQ(MacroStorage::recordingCapacity(many), 1);
    many.steps.resize(249'840);
    EXPECT_EQ(macroErrorOf([&] { MacroStorage::recordingCapacity(many); }), limit);
}
