#pragma once

// A plain Xvfb of its own for tests that change server-wide state (keyboard layout, monitors) or need what
// Xephyr ignores; `arguments` go to Xvfb (e.g. "-extension", "XTEST"). It picks a free display number itself and is
// stopped when the object goes.

#include <string>
#include <sys/types.h>
#include <vector>

namespace Keyloom::Test {

class PrivateServer
{
public:
    // Throws std::runtime_error when Xvfb does not start within a few seconds.
    explicit PrivateServer(const std::string& size = "1280x800", const std::vector<std::string>& arguments = {});
    ~PrivateServer();
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    // ":N"
    const std::string& display() const noexcept { return m_display; }
    // Stops and resumes the server process (SIGSTOP/SIGCONT), to stand for a server that does not answer.
    void pause() const;
    void resume() const;
    // Runs a shell command with DISPLAY set to this server; returns its exit status.
    int run(const std::string& command) const;

private:
    pid_t m_pid = -1;
    std::string m_display;
};

} // namespace Keyloom::Test
