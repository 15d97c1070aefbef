#pragma once

// The Qt program keyloom_text_observer on a chosen display, as the person's application: what its line edit shows,
// the key presses it received with their modifiers, and its popup menu or combo list on request. It did not write
// any of the code under test; it reads the keys the way every Qt application does. Stopped when the object goes.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace Keyloom::Test {

class QtObserver
{
public:
    struct Key
    {
        int modifiers = 0; // Qt::KeyboardModifiers
        std::string text;  // UTF-8
    };

    // Starts the program on `display` (empty: $DISPLAY) and waits until its line edit has the keyboard focus.
    // Throws std::runtime_error when it does not get there within `timeout`.
    explicit QtObserver(const std::string& display = {}, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    ~QtObserver();
    QtObserver(const QtObserver&) = delete;
    QtObserver& operator=(const QtObserver&) = delete;

    std::string text() const;
    std::vector<Key> keys() const;
    // Waits until the line edit shows `text`; false on time-out.
    bool waitForText(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Empties the line edit and the key list.
    void clear();

    // Opens the popup menu at (x, y) in root pixels, or the combo box's list, and returns once it is open.
    void openMenu(int x, int y);
    void openComboList();
    void closePopup();

private:
    void stop() noexcept;
    void send(const std::string& command);
    void read();
    bool waitForLine(const std::string& line, std::size_t after, std::chrono::milliseconds timeout) const;

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::string m_text;
    std::vector<Key> m_keys;
};

} // namespace Keyloom::Test
