#include "tests/support/x11/PrivateServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace Keyloom::Test {

PrivateServer::PrivateServer(const std::string& size, const std::vector<std::string>& arguments)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // The write end goes to Xvfb as fd 3 (dup2 clears close-on-exec on the copy).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string screen = size + "x24";
    std::vector<const char*> argv{"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                  screen.c_str(), "-nolisten",  "tcp", "-noreset"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("Xvfb could not be started");
    }

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (number.empty() || number.back() != '\n') {
        pollfd descriptor{pipeFds[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline || ::poll(&descriptor, 1, 100) < 0)
            break;
        char buffer[16];
        const ssize_t got = descriptor.revents ? ::read(pipeFds[0], buffer, sizeof buffer) : 0;
        if (descriptor.revents && got <= 0)
            break;
        number.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    }
    ::close(pipeFds[0]);
    if (number.empty() || number.back() != '\n') {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        throw std::runtime_error("Xvfb did not report its display");
    }
    number.pop_back();
    m_display = ":" + number;
}

PrivateServer::~PrivateServer()
{
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
}

void PrivateServer::pause() const
{
    ::kill(m_pid, SIGSTOP);
}

void PrivateServer::resume() const
{
    ::kill(m_pid, SIGCONT);
}

int PrivateServer::run(const std::string& command) const
{
    const std::string line = "DISPLAY=" + m_display + " " + command;
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace Keyloom::Test
