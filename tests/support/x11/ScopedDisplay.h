#pragma once

// Points $DISPLAY (and so the stateless desktop services) at another server for one scope.

#include <cstdlib>
#include <optional>
#include <string>

namespace Keyloom::Test {

class ScopedDisplay
{
public:
    explicit ScopedDisplay(const std::string& display)
    {
        if (const char* old = std::getenv("DISPLAY"))
            m_old = old;
        ::setenv("DISPLAY", display.c_str(), 1);
    }
    ~ScopedDisplay()
    {
        if (m_old)
            ::setenv("DISPLAY", m_old->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
    ScopedDisplay(const ScopedDisplay&) = delete;
    ScopedDisplay& operator=(const ScopedDisplay&) = delete;

private:
    std::optional<std::string> m_old;
};

} // namespace Keyloom::Test
