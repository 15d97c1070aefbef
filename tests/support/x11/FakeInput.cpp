#include "tests/support/x11/FakeInput.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xtest.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace Keyloom::Test {

FakeInput::FakeInput(const std::string& display) : m_connection(display), m_keys(m_connection)
{
    if (!m_connection.hasExtension(&xcb_test_id))
        throw X11::X11Error("The X display " + display + " has no XTEST extension");
}

FakeInput FakeInput::person()
{
    const char* outer = std::getenv("KEYLOOM_TEST_OUTER_DISPLAY");
    if (!outer || !*outer)
        throw std::runtime_error("KEYLOOM_TEST_OUTER_DISPLAY is not set: run the test inside scripts/x11-session");
    return FakeInput(outer);
}

void FakeInput::send(std::uint8_t type, std::uint8_t detail, int x, int y)
{
    xcb_test_fake_input(m_connection.get(), type, detail, XCB_CURRENT_TIME, m_connection.root(),
                        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), XCB_NONE);
    m_connection.sync();
}

void FakeInput::move(int x, int y)
{
    send(XCB_MOTION_NOTIFY, 0, x, y);
}

void FakeInput::button(int xButton, bool press)
{
    send(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(xButton));
}

void FakeInput::click(int xButton)
{
    button(xButton, true);
    button(xButton, false);
}

void FakeInput::key(std::uint16_t macKeyCode, bool press)
{
    auto keycode = m_keys.keycode(macKeyCode);
    if (!keycode)
        throw std::runtime_error("No X key for mac key code " + std::to_string(macKeyCode));
    send(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *keycode);
}

void FakeInput::tap(std::uint16_t macKeyCode)
{
    key(macKeyCode, true);
    key(macKeyCode, false);
}

void FakeInput::xKey(xcb_keycode_t keycode, bool press)
{
    send(press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode);
}

void pumpEvents(std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    do {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
}

void ensureQtApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "keyloom-tests";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

} // namespace Keyloom::Test
