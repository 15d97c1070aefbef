#pragma once

// What every file routine that talks to the C calls directly needs: a descriptor owner, a write that finishes, the
// check that keeps a path naming the file it shows, and the system_error carrying the system's own text.

#include "core/Models.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace Keyloom::PosixFile {

[[noreturn]] inline void systemError(int error, std::string_view action, const std::filesystem::path& file)
{
    throw std::system_error(error, std::generic_category(), std::string(action) + " \"" + file.string() + "\"");
}

// The C calls stop at the first NUL, so such a path would name another file.
inline void checkPath(const std::filesystem::path& file)
{
    if (file.native().find('\0') != std::string::npos)
        throw MacroError("File paths cannot contain NUL characters.");
}

// Owns one descriptor and closes it exactly once: on Linux a second close after a failed one may close a
// descriptor another thread has just been given.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }

    // Closes exactly once, even when the close fails; returns its errno, 0 on success.
    int close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

// Writes all of `data`, resuming after a signal or a short write.
inline void writeAll(int fd, std::string_view data, const std::filesystem::path& file)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            systemError(errno, "Cannot write", file);
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace Keyloom::PosixFile
