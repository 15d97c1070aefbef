#include "core/Storage.h"

#include "core/Json.h"
#include "core/PosixFile.h"
#include "core/Validation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace Keyloom::MacroStorage {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

using PosixFile::checkPath;
using PosixFile::Descriptor;
using PosixFile::systemError;
using PosixFile::writeAll;

// Removes the temporary file on every way out unless the rename has consumed it.
class TemporaryFile
{
public:
    explicit TemporaryFile(std::filesystem::path path) : m_path(std::move(path)) {}
    ~TemporaryFile()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    void renamed() { m_path.clear(); }

private:
    std::filesystem::path m_path;
};

void checkEncodedSize(const std::string& text)
{
    if (text.size() > static_cast<std::size_t>(maxBytes))
        throw MacroError("Macro exceeds the 32 MB resource limit.");
}

} // namespace

std::string readBounded(const std::filesystem::path& file)
{
    checkPath(file);
    // Non-blocking so that opening a FIFO without a writer returns at once; the type check follows.
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        systemError(errno, "Cannot open", file);
    struct stat info = {};
    if (::fstat(fd.get(), &info) != 0)
        systemError(errno, "Cannot read", file);
    if (!S_ISREG(info.st_mode))
        throw MacroError("\"" + file.string() + "\" is not a regular file.");
    if (info.st_size > maxBytes)
        throw MacroError("File exceeds the 32 MB resource limit.");

    // Read one byte past the limit, so that a file that grew after fstat is still caught. The spare capacity
    // lets decode parse the text in place.
    const auto limit = static_cast<std::size_t>(maxBytes) + 1;
    std::string data;
    data.reserve(std::min(static_cast<std::size_t>(info.st_size) + 1, limit) + Json::parsePadding);
    data.resize(std::min(static_cast<std::size_t>(info.st_size) + 1, limit));
    std::size_t filled = 0;
    for (;;) {
        if (filled == data.size()) {
            if (data.size() == limit)
                break;
            data.resize(std::min(data.size() * 2, limit));
        }
        const ssize_t got = ::read(fd.get(), data.data() + filled, data.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            systemError(errno, "Cannot read", file);
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > static_cast<std::size_t>(maxBytes))
        throw MacroError("File exceeds the 32 MB resource limit.");
    data.resize(filled);
    return data;
}

void atomicWrite(std::string_view data, const std::filesystem::path& file)
{
    checkPath(file);
    std::filesystem::path folder = file.parent_path();
    if (folder.empty())
        folder = ".";
    std::filesystem::create_directories(folder);

    std::string name = ".";
    name += Uuid::random().text();
    name += ".tmp";
    TemporaryFile temporary(folder / name);
    // One exclusive create: never an existing file or a link planted under the temporary name.
    const int raw = ::open(temporary.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0) {
        temporary.renamed(); // nothing of ours to remove
        throw MacroError("Cannot create temporary save file.");
    }
    Descriptor fd(raw);
    // The umask may only have narrowed the mode; make it exactly owner read and write.
    if (::fchmod(fd.get(), 0600) != 0)
        systemError(errno, "Cannot set permissions of", temporary.path());
    writeAll(fd.get(), data, temporary.path());
    if (::fsync(fd.get()) != 0)
        systemError(errno, "Cannot synchronise", temporary.path());
    if (const int error = fd.close(); error != 0)
        systemError(error, "Cannot close", temporary.path());
    if (::rename(temporary.path().c_str(), file.c_str()) != 0)
        throw MacroError("Atomic save failed: " + std::generic_category().message(errno) + ".");
    temporary.renamed();
}

std::string encode(const MacroDocument& document)
{
    std::string text = Json::writeDocument(document, std::nullopt, static_cast<std::size_t>(maxBytes));
    checkEncodedSize(text);
    return text;
}

MacroDocument decode(std::string_view bytes, bool validate)
{
    return decodeText(bytes, 0, validate);
}

MacroDocument decodeText(std::string_view bytes, std::size_t readable, bool validate)
{
    if (bytes.size() > static_cast<std::size_t>(maxBytes))
        throw MacroError("Macro exceeds the 32 MB resource limit.");
    if (bytes.starts_with(byteOrderMark))
        bytes.remove_prefix(byteOrderMark.size());
    MacroDocument document = Json::readDocument(bytes, readable);
    if (document.formatVersion != 1 && document.formatVersion != 2)
        throw MacroError("Unsupported macro version.");
    if (validate)
        MacroValidator::validate(document);
    return document;
}

void save(const MacroDocument& document, const std::filesystem::path& file, bool recovery)
{
    if (!recovery)
        MacroValidator::validate(document);
    // The written copy differs only in its time stamp, which the writer takes in place of the document's.
    const std::string stamp = utcTimestampNow();
    const std::string text = Json::writeDocument(document, stamp, static_cast<std::size_t>(maxBytes));
    checkEncodedSize(text);
    atomicWrite(text, file);
}

std::int64_t recordingCapacity(const MacroDocument& document)
{
    const auto bytes = static_cast<std::int64_t>(encode(document).size());
    const std::int64_t byRoom =
        (maxBytes - recordingMarginBytes - bytes) / recordingEventBytes - recordingCleanupActions;
    const std::int64_t bySteps =
        MacroValidator::maxActions - recordingCleanupActions - static_cast<std::int64_t>(document.steps.size());
    const std::int64_t capacity = std::min(byRoom, bySteps);
    if (capacity <= 0)
        throw MacroError("This macro is near the recording resource limit. Save it and start a new recording.");
    return capacity;
}

} // namespace Keyloom::MacroStorage
