#include "core/Storage.h"

#include "core/Json.h"
#include "core/PosixFile.h"
#include "core/Validation.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

class Folder
{
public:
    explicit Folder(DIR* dir) : m_dir(dir) {}
    ~Folder()
    {
        if (m_dir)
            ::closedir(m_dir);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    DIR* get() const { return m_dir; }

private:
    DIR* m_dir;
};

constexpr int maxLinkHops = 40; // the kernel's own limit for one path

std::string temporaryName()
{
    // Built piece by piece: GCC 12 at -O3 misreads "literal" + std::string&& as an overlapping copy.
    std::string name = ".";
    name += Uuid::random().text();
    name += ".tmp";
    return name;
}

bool isTemporaryName(std::string_view name)
{
    return name.size() == 41 && name.starts_with('.') && name.ends_with(".tmp") &&
           Uuid::parse(name.substr(1, 36)).has_value();
}

// The file a write must replace. A symbolic link in the last place is followed to the file it names (a dangling
// one too, so that its target is created) and stays a link; renaming over the link would turn it into a copy
// and leave the linked file with the old text.
std::filesystem::path writeTarget(const std::filesystem::path& file)
{
    std::filesystem::path current = file;
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        struct stat info = {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        const std::filesystem::path link = std::filesystem::read_symlink(current);
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    systemError(ELOOP, "Cannot follow", file);
}

// A write holds an exclusive flock on its temporary file from before it has a name until it is renamed, so a
// temporary file of ours that nobody holds was left by a write that was killed. Those are removed; anything
// else, another user's file or a name not of our form, is left alone.
void removeStaleTemporaries(const std::filesystem::path& folder)
{
    Folder dir(::opendir(folder.c_str()));
    if (!dir.get())
        return;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!isTemporaryName(entry->d_name))
            continue;
        Descriptor fd(::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat info = {};
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // a write in progress
        ::unlinkat(dirFd, entry->d_name, 0);
    }
}

// Writes, flushes and closes the data. Errors name the target: the temporary file is nothing the person knows.
// The caller keeps a duplicate of the descriptor, which holds the flock until the rename.
void writeContents(Descriptor& fd, std::string_view data, const std::filesystem::path& file)
{
    // The umask may only have narrowed the mode; make it exactly owner read and write.
    if (::fchmod(fd.get(), 0600) != 0)
        systemError(errno, "Cannot set permissions of", file);
    writeAll(fd.get(), data, file);
    if (::fsync(fd.get()) != 0)
        systemError(errno, "Cannot synchronise", file);
    if (const int error = fd.close(); error != 0)
        systemError(error, "Cannot close", file);
}

void renameIntoPlace(TemporaryFile& temporary, const std::filesystem::path& target)
{
    if (::rename(temporary.path().c_str(), target.c_str()) != 0)
        throw MacroError("Atomic save failed: " + std::generic_category().message(errno) + ".");
    temporary.renamed();
}

// An unnamed file in the folder, named only once it is complete: a write killed before then leaves nothing.
// The name it is linked under is renamed over the target at once. False when the file system has no unnamed
// files (or the link cannot be made); nothing has been left behind then.
bool writeUnnamed(std::string_view data, const std::filesystem::path& folder, const std::filesystem::path& target)
{
    Descriptor fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return false;
    ::flock(fd.get(), LOCK_EX); // nobody else can reach it yet
    Descriptor lock(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (lock.get() < 0)
        systemError(errno, "Cannot write", target);
    writeContents(fd, data, target);

    TemporaryFile temporary(folder / temporaryName());
    // Linking a descriptor by itself needs a privilege; its /proc name does not.
    if (::linkat(lock.get(), "", AT_FDCWD, temporary.path().c_str(), AT_EMPTY_PATH) != 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(lock.get());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.path().c_str(), AT_SYMLINK_FOLLOW) != 0) {
            temporary.renamed(); // no name was made
            return false;
        }
    }
    renameIntoPlace(temporary, target);
    return true;
}

// The named way, for file systems without unnamed files: a stale temporary file of a killed write is removed
// by the next write into the folder.
void writeNamed(std::string_view data, const std::filesystem::path& folder, const std::filesystem::path& target)
{
    for (;;) {
        TemporaryFile temporary(folder / temporaryName());
        // One exclusive create: never an existing file or a link planted under the temporary name.
        const int raw = ::open(temporary.path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (raw < 0) {
            temporary.renamed(); // nothing of ours to remove
            throw MacroError("Cannot create temporary save file.");
        }
        Descriptor fd(raw);
        // Another write's clean-up may have taken the new file for a stale one before it was locked: then it
        // holds the lock or has already removed the name, and a new name is tried.
        struct stat info = {};
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(fd.get(), &info) != 0 || info.st_nlink == 0)
            continue;
        Descriptor lock(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
        if (lock.get() < 0)
            systemError(errno, "Cannot write", target);
        writeContents(fd, data, target);
        renameIntoPlace(temporary, target);
        return;
    }
}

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
    const std::filesystem::path target = writeTarget(file);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    std::filesystem::create_directories(folder);
    removeStaleTemporaries(folder);
    if (!writeUnnamed(data, folder, target))
        writeNamed(data, folder, target);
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
