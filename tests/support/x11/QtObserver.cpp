#include "tests/support/x11/QtObserver.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace Keyloom::Test {

namespace {

std::string fromHex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace

QtObserver::QtObserver(const std::string& display, std::chrono::milliseconds timeout)
{
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        if (!display.empty() && variable.starts_with("DISPLAY="))
            continue;
        environment.push_back(variable);
    }
    if (!display.empty())
        environment.push_back("DISPLAY=" + display);
    // The program's own look must not depend on the machine's desktop settings.
    environment.push_back("QT_QPA_PLATFORM=xcb");
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(KEYLOOM_TEXT_OBSERVER), nullptr};
    const int spawned = posix_spawn(&m_pid, KEYLOOM_TEXT_OBSERVER, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_in = toChild[1];
    m_out = fromChild[0];
    if (spawned != 0) {
        m_pid = -1;
        throw std::runtime_error("keyloom_text_observer could not be started");
    }
    m_reader = std::thread([this] { read(); });
    if (!waitForLine("ready", 0, timeout)) {
        stop();
        throw std::runtime_error("keyloom_text_observer did not get the keyboard focus");
    }
}

QtObserver::~QtObserver()
{
    stop();
}

void QtObserver::stop() noexcept
{
    if (m_pid > 0) {
        send("quit");
        ::close(m_in);
        m_in = -1;
        // It quits on "quit" or on the closed input; a stuck one is killed.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    if (m_reader.joinable())
        m_reader.join();
    if (m_out >= 0)
        ::close(m_out);
    m_out = -1;
}

void QtObserver::send(const std::string& command)
{
    if (m_in < 0)
        return;
    const std::string line = command + "\n";
    [[maybe_unused]] const ssize_t written = ::write(m_in, line.data(), line.size());
}

void QtObserver::read()
{
    std::string pending;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(m_out, buffer, sizeof buffer);
        if (got <= 0)
            return;
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::lock_guard lock(m_mutex);
            if (line.starts_with("text "))
                m_text = fromHex(line.substr(5));
            else if (line == "text")
                m_text.clear();
            if (line.starts_with("key ")) {
                const std::size_t space = line.find(' ', 4);
                m_keys.push_back({std::stoi(line.substr(4, space - 4)),
                                  space == std::string::npos ? std::string() : fromHex(line.substr(space + 1))});
            }
            m_lines.push_back(line);
            m_changed.notify_all();
        }
    }
}

bool QtObserver::waitForLine(const std::string& line, std::size_t after, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        for (std::size_t i = after; i < m_lines.size(); ++i) {
            if (m_lines[i] == line)
                return true;
        }
        return false;
    });
}

std::string QtObserver::text() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

std::vector<QtObserver::Key> QtObserver::keys() const
{
    std::lock_guard lock(m_mutex);
    return m_keys;
}

bool QtObserver::waitForText(const std::string& text, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_text == text; });
}

void QtObserver::clear()
{
    send("clear");
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_text.empty(); });
    m_keys.clear();
}

void QtObserver::openMenu(int x, int y)
{
    std::size_t after = 0;
    {
        std::lock_guard lock(m_mutex);
        after = m_lines.size();
    }
    send("menu " + std::to_string(x) + " " + std::to_string(y));
    if (!waitForLine("menu", after, std::chrono::seconds(30)))
        throw std::runtime_error("the observer's popup menu did not open");
}

void QtObserver::openComboList()
{
    std::size_t after = 0;
    {
        std::lock_guard lock(m_mutex);
        after = m_lines.size();
    }
    send("combo");
    if (!waitForLine("menu", after, std::chrono::seconds(30)))
        throw std::runtime_error("the observer's combo list did not open");
}

void QtObserver::closePopup()
{
    std::size_t after = 0;
    {
        std::lock_guard lock(m_mutex);
        after = m_lines.size();
    }
    send("close");
    waitForLine("closed", after, std::chrono::seconds(10));
}

} // namespace Keyloom::Test
