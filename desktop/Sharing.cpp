#include "desktop/Sharing.h"

#include "core/PosixFile.h"
#include "core/Storage.h"
#include "core/Validation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace Keyloom::PortableExport {

namespace {

namespace fs = std::filesystem;

using PosixFile::checkPath;
using PosixFile::Descriptor;
using PosixFile::systemError;
using PosixFile::writeAll;

// The folders this export made: the destination's missing parents and the export folder. Unless the export
// finishes they go again when the object does. A folder that already existed is never listed, so it is never
// removed.
class MadeFolders
{
public:
    MadeFolders() = default;
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    ~MadeFolders()
    {
        if (m_kept)
            return;
        // Removal errors are dropped: the failure already being reported is the one the person needs.
        std::error_code ignored;
        if (!m_folder.empty())
            fs::remove_all(m_folder, ignored);
        // A parent is removed only while empty, so anything another program put there meanwhile stays.
        for (auto parent = m_parents.rbegin(); parent != m_parents.rend(); ++parent)
            ::rmdir(parent->c_str());
    }

    // The destination and its missing parents; one that appears meanwhile is used, not listed.
    void makeParents(const fs::path& destination)
    {
        std::vector<fs::path> missing;
        std::error_code error;
        for (fs::path folder = destination; !folder.empty(); folder = folder.parent_path()) {
            // symlink_status: a dangling link is "there" and mkdir reports it, rather than the folder it points
            // to being made elsewhere.
            if (fs::exists(fs::symlink_status(folder, error)))
                break;
            missing.push_back(folder);
            if (folder == folder.parent_path())
                break;
        }
        for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
            if (::mkdir(folder->c_str(), 0777) == 0) {
                m_parents.push_back(*folder);
                continue;
            }
            const int failure = errno;
            if (failure != EEXIST || !fs::is_directory(*folder, error))
                systemError(failure, "Cannot create folder", *folder);
        }
    }

    // The export folder, which must be new.
    void makeFolder(const fs::path& folder)
    {
        if (::mkdir(folder.c_str(), 0777) != 0)
            systemError(errno, "Cannot create folder", folder);
        m_folder = folder;
    }

    void keep() { m_kept = true; }

private:
    std::vector<fs::path> m_parents; // outermost first
    fs::path m_folder;
    bool m_kept = false;
};

// Where the engine would read a CSV or template target of a document saved in `base`.
fs::path sourceOf(const std::string& target, const fs::path& base)
{
    if (target.starts_with('/'))
        return target;
    std::string resolved = (base / target).lexically_normal().string();
    // "data/" and ".." name the folder itself, as they do when played.
    if (resolved.size() > 1 && resolved.back() == '/')
        resolved.pop_back();
    return resolved;
}

// The longest file name the file systems an export goes to take (ext4, btrfs, exFAT, VFAT's long names).
constexpr std::size_t maxNameBytes = 255;

// "<index>-<name>" within maxNameBytes: a longer name loses the end of its stem, never inside a UTF-8 character,
// and keeps its extension (unless the extension alone leaves no room).
std::string assetFileName(std::size_t index, const fs::path& source)
{
    std::string name = std::to_string(index) + "-";
    const std::string original = source.filename().string();
    if (name.size() + original.size() <= maxNameBytes)
        return name + original;
    std::string extension = source.extension().string();
    if (name.size() + extension.size() >= maxNameBytes)
        extension.clear();
    std::size_t room = maxNameBytes - name.size() - extension.size();
    while (room > 0 && (static_cast<unsigned char>(original[room]) & 0xC0) == 0x80)
        --room;
    name.append(original, 0, room);
    return name + extension;
}

// Runs one file's part of the export. A failure whose text does not already name that file gets the name in
// front ("Atomic save failed: File name too long." alone does not tell which of many files it was).
template <typename Part>
void forFile(const fs::path& file, Part&& part)
{
    try {
        part();
    } catch (const MacroError& error) {
        if (error.message().find(file.string()) != std::string::npos)
            throw;
        std::string named(1, '"');
        named.append(file.string()).append("\": ").append(error.message());
        throw MacroError(std::move(named));
    }
}

// The application image is streamed, not read whole: it is larger than the read limit, which bounds what is
// held in memory. It is written like every other file, through a temporary file renamed into place, but keeps
// its execute bit.
void copyApplication(const fs::path& source, const fs::path& target)
{
    checkPath(source);
    // Non-blocking so that a FIFO without a writer cannot hang the export; only regular files pass the check.
    Descriptor in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (in.get() < 0)
        systemError(errno, "Cannot open", source);
    struct stat info = {};
    if (::fstat(in.get(), &info) != 0)
        systemError(errno, "Cannot read", source);
    if (!S_ISREG(info.st_mode))
        throw MacroError("\"" + source.string() + "\" is not a regular file.");

    // The export folder is removed whole on failure, which takes a half-written temporary file with it.
    // Built piece by piece: GCC 12 at -O3 misreads "literal" + std::string&& as an overlapping copy.
    std::string temporaryName = ".";
    temporaryName += Uuid::random().text();
    temporaryName += ".tmp";
    const fs::path temporary = target.parent_path() / temporaryName;
    Descriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (out.get() < 0)
        systemError(errno, "Cannot create", target);
    if (::fchmod(out.get(), 0700) != 0)
        systemError(errno, "Cannot set permissions of", target);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            systemError(errno, "Cannot read", source);
        }
        if (got == 0)
            break;
        writeAll(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)), target);
    }
    // Flushed like the other files: the folder is often written to a removable drive.
    if (::fsync(out.get()) != 0)
        systemError(errno, "Cannot synchronise", target);
    if (const int error = out.close(); error != 0)
        systemError(error, "Cannot close", target);
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        systemError(errno, "Cannot write", target);
}

} // namespace

fs::path exportMacro(const MacroDocument& document, const std::optional<fs::path>& baseFolder,
                     const fs::path& destination, const std::optional<fs::path>& application)
{
    MacroValidator::validate(document);
    MacroValidator::executable(document);
    checkPath(destination);

    MadeFolders made;
    made.makeParents(destination);
    const fs::path folder = destination / (std::string(folderPrefix) + Uuid::random().text().substr(0, 8));
    made.makeFolder(folder);

    // Every new target is known before any file is read, so the macro can be saved while the files are copied.
    struct Asset
    {
        std::optional<fs::path> source; // none for a target that still holds a variable
        std::string name;
    };
    const fs::path& base = baseFolder ? *baseFolder : destination;
    std::vector<Asset> assets;
    std::vector<std::pair<std::size_t, std::string>> targets;
    for (std::size_t i = 0; i < document.steps.size(); ++i) {
        const MacroStep& step = document.steps[i];
        if (step.kind == StepKind::CsvLoop || step.kind == StepKind::WaitImage) {
            if (step.target.find("${") != std::string::npos) {
                assets.push_back({});
                continue;
            }
            fs::path source = sourceOf(step.target, base);
            std::string name = "Assets/" + assetFileName(i, source);
            targets.emplace_back(i, name);
            assets.push_back({std::move(source), std::move(name)});
        } else if (step.kind == StepKind::Screenshot) {
            targets.emplace_back(i, "Output/screenshot-" + std::to_string(i) + ".png");
        }
    }

    // Copying, saving and freeing a long macro cost about as much as copying a hundred files, so they run on a
    // thread of their own. Failures are still reported in the order of the steps: a file copy's failure comes
    // first, and the future, destroyed before `made`, lets the save finish before the folder is removed.
    std::future<void> saving = std::async(std::launch::async, [&document, &folder, &targets] {
        MacroDocument copy = document;
        for (auto& [index, target] : targets)
            copy.steps[index].target = std::move(target);
        forFile(folder / macroName, [&] { MacroStorage::save(copy, folder / macroName, false); });
    });
    for (const Asset& asset : assets) {
        if (!asset.source)
            throw MacroError(std::string(variableTargetMessage));
        std::string data;
        forFile(*asset.source, [&] { data = MacroStorage::readBounded(*asset.source); });
        forFile(folder / asset.name, [&] { MacroStorage::atomicWrite(data, folder / asset.name); });
    }
    saving.get();

    if (application)
        forFile(*application, [&] { copyApplication(*application, folder / applicationName); });
    forFile(folder / readMeName, [&] { MacroStorage::atomicWrite(readMe, folder / readMeName); });

    made.keep();
    return folder;
}

std::optional<fs::path> runningImage()
{
    const char* image = std::getenv("APPIMAGE");
    const char* mount = std::getenv("APPDIR");
    if (image == nullptr || *image == '\0' || mount == nullptr || *mount == '\0')
        return std::nullopt;
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    const fs::path inside = executable.lexically_relative(fs::weakly_canonical(mount, error));
    if (error || inside.empty() || *inside.begin() == "..")
        return std::nullopt;
    return fs::path(image);
}

} // namespace Keyloom::PortableExport
