#include "desktop/x11/Synthesizer.h"

#include "core/Clock.h"
#include "desktop/x11/DesktopSettings.h"
#include "desktop/x11/KeyboardGrabs.h"
#include "desktop/x11/TextKeys.h"

#include "desktop/x11/XkbProtocol.h"

#include <xcb/xtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace Keyloom::X11 {

namespace {

// Ten presses at this spacing still fit well inside a run; a window manager slowed by a loaded machine needs the
// room to replay each press before the next one comes.
constexpr auto clickSpacing = std::chrono::milliseconds(20);

struct ModifierKey
{
    std::uint64_t flag;
    std::array<std::int64_t, 2> macKeys; // left and right
};

// The keys whose holding stands for a Quartz flag; the first of each pair is pressed when only the flag is given.
// Function (63) has no X key, so its flag is never synthesised; Caps Lock contributes nothing.
constexpr std::array<ModifierKey, 4> modifierKeys{{
    {QuartzFlag::Shift, {56, 60}},
    {QuartzFlag::Control, {59, 62}},
    {QuartzFlag::Alternate, {58, 61}},
    {QuartzFlag::Command, {55, 54}},
}};
constexpr std::uint64_t secondaryFnFlag = 0x800000;
// Keypad Clear sits where PC keyboards have Num Lock; on X that key would toggle Num Lock, so Clear posts nothing.
constexpr std::int64_t keypadClear = 71;
// Wheel clicks posted between two looks at the stop; the server has processed them all before the next batch.
constexpr std::int64_t clicksPerStopCheck = 256;
constexpr double pixelsPerClick = 40.0;

// The keypad keys whose character Num Lock chooses (decimal point and digits); the rest ignore it.
bool numLockKeypadKey(std::int64_t macKey)
{
    return macKey == 65 || (macKey >= 82 && macKey <= 89) || macKey == 91 || macKey == 92;
}

std::uint64_t flagOfKey(std::int64_t macKey)
{
    if (macKey == 63)
        return secondaryFnFlag;
    for (const ModifierKey& modifier : modifierKeys) {
        if (macKey == modifier.macKeys[0] || macKey == modifier.macKeys[1])
            return modifier.flag;
    }
    return 0;
}

std::optional<xcb_keycode_t> xKeycode(KeyTable* table, std::int64_t macKey)
{
    if (!table || macKey < 0 || macKey > maxMacKeyCode || macKey == keypadClear)
        return std::nullopt;
    return table->keycode(static_cast<std::uint16_t>(macKey));
}

} // namespace

// Presses the modifier keys a step's flags ask for and no held key provides, and lets them go when the step's
// events are out, whichever way it ends.
class TransientModifiers
{
public:
    TransientModifiers(Synthesizer& synthesizer, std::uint64_t wanted, std::uint64_t held,
                       std::optional<xcb_keycode_t> ownKey)
        : m_synthesizer(synthesizer)
    {
        for (const ModifierKey& modifier : modifierKeys) {
            if (!(wanted & modifier.flag) || (held & modifier.flag))
                continue;
            auto keycode = xKeycode(synthesizer.m_keyTable.get(), modifier.macKeys[0]);
            if (!keycode || keycode == ownKey)
                continue;
            synthesizer.fakeKey(*keycode, true);
            m_pressed.push_back(*keycode);
        }
    }
    ~TransientModifiers()
    {
        for (auto it = m_pressed.rbegin(); it != m_pressed.rend(); ++it)
            m_synthesizer.fakeKey(*it, false);
    }
    TransientModifiers(const TransientModifiers&) = delete;
    TransientModifiers& operator=(const TransientModifiers&) = delete;

private:
    Synthesizer& m_synthesizer;
    std::vector<xcb_keycode_t> m_pressed;
};

std::uint8_t xButton(MouseButton button)
{
    switch (button) {
    case MouseButton::Left:
        return 1;
    case MouseButton::Right:
        return 3;
    case MouseButton::Middle:
        return 2;
    case MouseButton::X1:
        return 8;
    case MouseButton::X2:
        return 9;
    }
    return 1;
}

WheelClicks wheelClicks(const MacroStep& step, WheelRemainder* remainder)
{
    double horizontal = step.wheelX;
    double vertical = step.wheelY;
    if (horizontal == 0.0 && vertical == 0.0) {
        const double delta = static_cast<double>(step.wheelDelta) / 120.0;
        (step.horizontalWheel ? horizontal : vertical) = delta;
    }
    // std::llround rounds halves away from zero, as the amounts are rounded before anything else.
    std::int64_t h = std::llround(horizontal);
    std::int64_t v = std::llround(vertical);
    if (step.continuousScroll) {
        // Pixels left over from one step count towards the next, so a run of small trackpad scrolls still moves.
        auto clicks = [](std::int64_t pixels, std::int64_t* carried) {
            const std::int64_t total = pixels + (carried ? *carried : 0);
            const std::int64_t count = std::llround(static_cast<double>(total) / pixelsPerClick);
            if (carried)
                *carried = total - count * static_cast<std::int64_t>(pixelsPerClick);
            return count;
        };
        h = clicks(h, remainder ? &remainder->horizontalPixels : nullptr);
        v = clicks(v, remainder ? &remainder->verticalPixels : nullptr);
    }
    return {v, h};
}

Synthesizer::Synthesizer(const std::string& displayName) : m_connection(displayName), m_displays(m_connection)
{
    m_xtest = m_connection.hasExtension(&xcb_test_id);
    try {
        m_keyTable = std::make_unique<KeyTable>(m_connection);
    } catch (const X11Error&) {
        // Without XKB no key can be named; pointer input still works.
        m_keyTable.reset();
    }
    try {
        // A layout switch, a group switch or a keymap loaded by another client must reach the next stroke.
        if (m_keyTable)
            m_keyTable->selectKeymapEvents(true);
    } catch (const X11Error&) {
        // The keys then stay as they were read; typing still works on an unchanged keyboard.
    }
}

Synthesizer::~Synthesizer() = default;

bool Synthesizer::usable() const
{
    return m_xtest && !m_connection.broken();
}

void Synthesizer::sync()
{
    m_connection.sync();
    m_connection.throwIfBroken("Synthesised input");
}

void Synthesizer::send()
{
    m_connection.flush();
    // Events on a broken connection reach nobody: the step fails, and what it would have let go of stays in the
    // held sets, so that releaseAll lets go of it through a connection of its own.
    m_connection.throwIfBroken("Synthesised input");
}

void Synthesizer::settle() noexcept
{
    if (!m_connection.broken())
        m_connection.sync();
}

bool Synthesizer::onDisplay(Point point)
{
    readNotifications();
    return m_displays.contains(point);
}

bool Synthesizer::readNotifications()
{
    bool keyboard = false;
    // Reads only what the socket holds already: no round trip.
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection.get())) {
        if (m_keyTable && m_keyTable->isKeymapChange(event) && !ownSpareChange(event)) {
            m_keymapChanged = true;
            keyboard = true;
        } else if (m_keyTable && m_keyTable->isGroupChange(event)) {
            keyboard = true;
        } else {
            m_displays.notice(event);
        }
        std::free(event);
    }
    return keyboard;
}

void Synthesizer::refreshKeys()
{
    readNotifications();
    if (m_keymapChanged && m_keyTable) {
        m_keymapChanged = false;
        m_keyTable->reload();
    }
}

bool Synthesizer::ownSpareChange(const xcb_generic_event_t* event) const
{
    // Binding and restoring spare keycodes changes nothing the key table reads.
    if ((event->response_type & 0x7f) != XCB_MAPPING_NOTIFY)
        return false;
    auto* mapping = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
    return mapping->request == XCB_MAPPING_KEYBOARD && m_lastMapping &&
           m_lastMapping->onlySpare(mapping->first_keycode, mapping->count);
}

std::uint64_t Synthesizer::heldFlags(std::optional<std::int64_t> excluding) const
{
    std::uint64_t flags = 0;
    for (std::int64_t key : m_keys) {
        if (key != excluding)
            flags |= flagOfKey(key);
    }
    return flags;
}

void Synthesizer::fakeKey(xcb_keycode_t keycode, bool press)
{
    xcb_test_fake_input(m_connection.get(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME,
                        XCB_WINDOW_NONE, 0, 0, 0);
}

void Synthesizer::fakeButton(std::uint8_t button, bool press)
{
    xcb_test_fake_input(m_connection.get(), press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME,
                        XCB_WINDOW_NONE, 0, 0, 0);
}

void Synthesizer::fakeMotion(int x, int y)
{
    xcb_test_fake_input(m_connection.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_connection.root(),
                        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
}

void Synthesizer::clickRepeats(MouseButton button, std::int64_t clickCount, int x, int y)
{
    const std::int64_t now = BootClock::nowNs();
    // Presses within the desktop's double-click time continue a run of clicks, as its applications count them.
    const std::int64_t runNs = clickCount > 1 ? doubleClickNs(m_connection) : defaultDoubleClickNs;
    const bool continues =
        m_clickRun.button == button && m_clickRun.x == x && m_clickRun.y == y && now - m_clickRun.atNs <= runNs;
    const std::int64_t before = continues ? m_clickRun.presses : 0;
    const std::int64_t wanted = std::clamp<std::int64_t>(clickCount, 1, 10);
    for (std::int64_t press = before + 1; press < wanted; ++press) {
        fakeButton(xButton(button), true);
        fakeButton(xButton(button), false);
        // A window manager that grabs the button (click to focus) replays one press at a time; presses that
        // follow too closely are swallowed by its grab.
        sync();
        std::this_thread::sleep_for(clickSpacing);
    }
    m_clickRun = {button, x, y, std::max(wanted, before + 1), now};
}

void Synthesizer::mouse(const MacroStep& step, int x, int y, const std::function<void()>& checkStop)
{
    refreshKeys();
    {
        TransientModifiers modifiers(*this, step.flags, heldFlags(std::nullopt), std::nullopt);
        // X has no separate drag events: motion while a button is held is the drag.
        fakeMotion(x, y);
        switch (step.kind) {
        case StepKind::MouseDown:
            m_buttons.insert(step.button);
            clickRepeats(step.button, step.clickCount, x, y);
            fakeButton(xButton(step.button), true);
            break;
        case StepKind::MouseUp:
            fakeButton(xButton(step.button), false);
            break;
        case StepKind::MouseWheel:
            scroll(step, checkStop);
            break;
        default:
            break;
        }
    }
    // Sent, not waited for: the server takes the next step's requests in order after these.
    send();
    if (step.kind == StepKind::MouseUp)
        m_buttons.erase(step.button);
}

void Synthesizer::scroll(const MacroStep& step, const std::function<void()>& checkStop)
{
    const WheelClicks clicks = wheelClicks(step, &m_wheel);
    auto post = [&](std::int64_t amount, std::uint8_t positive, std::uint8_t negative) {
        const std::uint8_t button = amount > 0 ? positive : negative;
        for (std::int64_t i = 0; i < std::llabs(amount); ++i) {
            if (i % clicksPerStopCheck == 0 && i > 0) {
                // Waiting for the server keeps the clicks queued there few, so a stop ends the scroll at once.
                sync();
                if (checkStop)
                    checkStop();
            }
            fakeButton(button, true);
            fakeButton(button, false);
        }
    };
    post(clicks.vertical, 4, 5);
    post(clicks.horizontal, 6, 7);
}

std::uint8_t Synthesizer::lockedModifiers()
{
    auto state =
        m_connection.reply(xcb_xkb_get_state_reply, xcb_xkb_get_state(m_connection.get(), XCB_XKB_ID_USE_CORE_KBD));
    return state ? state->lockedMods : 0;
}

void Synthesizer::lockModifier(std::uint8_t mask, bool locked)
{
    if (mask)
        xcb_xkb_latch_lock_state(m_connection.get(), XCB_XKB_ID_USE_CORE_KBD, mask, locked ? mask : 0, 0, 0, 0, 0, 0);
}

void Synthesizer::lockNumLock(bool locked)
{
    lockModifier(m_keyTable ? static_cast<std::uint8_t>(m_keyTable->modifiers().numLock) : 0, locked);
    m_numLockLocked = locked;
}

void Synthesizer::pressHeld(xcb_keycode_t keycode)
{
    // The characters of a held key follow the document, not the server's repeat rate: its autorepeat is off while
    // this object holds the key, and is turned on again only if it was on.
    if (!m_repeatOff.contains(keycode)) {
        auto control = m_connection.reply(xcb_get_keyboard_control_reply, xcb_get_keyboard_control(m_connection.get()));
        if (control && (control->auto_repeats[keycode / 8] & (1u << (keycode % 8)))) {
            const std::uint32_t values[] = {keycode, XCB_AUTO_REPEAT_MODE_OFF};
            xcb_change_keyboard_control(m_connection.get(), XCB_KB_KEY | XCB_KB_AUTO_REPEAT_MODE, values);
            m_repeatOff.insert(keycode);
        }
    }
    fakeKey(keycode, true);
}

void Synthesizer::releaseHeld(xcb_keycode_t keycode, std::int64_t macKey)
{
    fakeKey(keycode, false);
    if (m_repeatOff.erase(keycode) != 0) {
        const std::uint32_t values[] = {keycode, XCB_AUTO_REPEAT_MODE_ON};
        xcb_change_keyboard_control(m_connection.get(), XCB_KB_KEY | XCB_KB_AUTO_REPEAT_MODE, values);
    }
    if (m_numLockLocked && numLockKeypadKey(macKey) &&
        std::none_of(m_keys.begin(), m_keys.end(),
                     [&](std::int64_t key) { return key != macKey && numLockKeypadKey(key); }))
        lockNumLock(false);
}

bool Synthesizer::secureInput(int ownKeyGrabs)
{
    const KeyboardGrab grab = probeKeyboardGrab(m_connection);
    m_keyboardFree = grab == KeyboardGrab::Free;
    if (m_keyboardFree)
        m_grabFromOwnPress = false;
    if (screenSaverOn(m_connection))
        return true;
    if (m_keyboardFree)
        return false;
    if (m_grabFromOwnPress && !m_keys.empty())
        return false;
    return !grabExplained(m_connection, ownKeyGrabs);
}

void Synthesizer::key(const MacroStep& step)
{
    refreshKeys();
    const bool down = step.kind == StepKind::KeyDown;
    const auto keycode = xKeycode(m_keyTable.get(), step.keyCode);
    const bool wasDown = m_keys.contains(step.keyCode);
    if (down)
        m_keys.insert(step.keyCode);
    {
        // A held key (the pressed one included once it is down) provides its own flag; only the rest is transient.
        const std::uint64_t held = down ? heldFlags(std::nullopt) : heldFlags(step.keyCode);
        TransientModifiers modifiers(*this, step.flags, held, keycode);
        if (keycode && down) {
            // The macOS keypad always gives its digits: Num Lock is locked while playback holds such a key.
            if (numLockKeypadKey(step.keyCode) && !m_numLockLocked && m_keyTable &&
                !(lockedModifiers() & m_keyTable->modifiers().numLock))
                lockNumLock(true);
            // The server drops a press of a key that is down: a repeat is a release and a press, as X sends them.
            if (wasDown)
                fakeKey(*keycode, false);
            pressHeld(*keycode);
            // A passive grab this press activates (a window manager's shortcut) is active once the server has
            // processed the press.
            if (m_keyboardFree && !m_grabFromOwnPress) {
                m_connection.sync();
                m_grabFromOwnPress = probeKeyboardGrab(m_connection) != KeyboardGrab::Free;
            }
        } else if (keycode && wasDown) {
            releaseHeld(*keycode, step.keyCode);
        } else if (keycode) {
            fakeKey(*keycode, false);
        }
    }
    send();
    if (!down)
        m_keys.erase(step.keyCode);
}

namespace {

// The modifier keys Key down steps hold, let go around each typed character: typed text carries no modifiers
// (a held Control would turn "w" into Ctrl+W, AltGr "q" into "@"). A held Shift stays down for a character that
// needs Shift anyway.
//
// A modifier pressed and released with no other key in between is a tap, which programs answer on their own: menu
// bars open at a tap of Alt (GTK's, the browsers'), desktops open their overview at a tap of Super. Letting a held
// Alt go for a character would end such a tap, and pressing it again would begin one that the macro's own Key up
// ends. So a quiet key (one without any keysym, which no client gives a meaning to) is struck while the modifiers
// are still held, before they are let go and again once they are back: to every client the modifier then had
// another key pressed with it. Binding the character to a spare keycode instead cannot help: the server puts the
// held modifier into every key event's state, whichever keycode it comes from.
class HeldModifiersLetGo
{
public:
    HeldModifiersLetGo(const std::vector<std::pair<xcb_keycode_t, bool>>& held,
                       const std::function<void(xcb_keycode_t, bool)>& fake, bool strokeShift,
                       std::optional<xcb_keycode_t> quiet)
        : m_fake(fake), m_quiet(quiet)
    {
        std::vector<xcb_keycode_t> released;
        for (const auto& [keycode, shift] : held) {
            if (!(shift && strokeShift))
                released.push_back(keycode);
        }
        if (!released.empty())
            strikeQuiet();
        for (xcb_keycode_t keycode : released) {
            m_fake(keycode, false);
            m_released.push_back(keycode);
        }
    }
    ~HeldModifiersLetGo()
    {
        for (xcb_keycode_t keycode : m_released)
            m_fake(keycode, true);
        if (!m_released.empty())
            strikeQuiet();
    }
    HeldModifiersLetGo(const HeldModifiersLetGo&) = delete;
    HeldModifiersLetGo& operator=(const HeldModifiersLetGo&) = delete;

private:
    void strikeQuiet()
    {
        if (!m_quiet)
            return;
        m_fake(*m_quiet, true);
        m_fake(*m_quiet, false);
    }

    const std::function<void(xcb_keycode_t, bool)>& m_fake;
    std::optional<xcb_keycode_t> m_quiet;
    std::vector<xcb_keycode_t> m_released;
};

} // namespace

void Synthesizer::type(std::u32string_view scalars, const std::function<void()>& beforeScalar,
                       const std::function<void()>& afterScalar)
{
    refreshKeys();
    m_lastMapping = std::make_unique<KeyboardMapping>(
        KeyboardMapping::read(m_connection, m_keyTable ? m_keyTable->keymap() : nullptr));
    const KeyboardMapping& mapping = *m_lastMapping;
    const auto shiftKey = xKeycode(m_keyTable.get(), 56);
    // Every modifier key held by earlier Key down steps, AltGr (right Option) among them; the flag says Shift.
    std::vector<std::pair<xcb_keycode_t, bool>> heldModifiers;
    for (std::int64_t key : m_keys) {
        if (flagOfKey(key) == 0 || flagOfKey(key) == secondaryFnFlag)
            continue;
        if (auto keycode = xKeycode(m_keyTable.get(), key))
            heldModifiers.emplace_back(*keycode, flagOfKey(key) == QuartzFlag::Shift);
    }
    const bool shiftHeld =
        std::any_of(heldModifiers.begin(), heldModifiers.end(), [](const auto& h) { return h.second; });
    const std::function<void(xcb_keycode_t, bool)> fake = [this](xcb_keycode_t keycode, bool press) {
        fakeKey(keycode, press);
    };
    std::map<char32_t, xcb_keycode_t> bound;
    {
        SpareKeys spare(m_connection, mapping);
        for (std::size_t i = 0; i < scalars.size(); ++i) {
            beforeScalar();
            // A layout, group or keymap change while the text is typed decides the strokes from here on; the spare
            // bindings go first, so the key table is not read with them in place.
            if (readNotifications()) {
                spare.restore();
                refreshKeys();
                *m_lastMapping = KeyboardMapping::read(m_connection, m_keyTable ? m_keyTable->keymap() : nullptr);
                bound.clear();
            }
            const char32_t scalar = scalars[i];
            std::optional<KeyboardMapping::Stroke> stroke = mapping.find(scalar);
            if (!stroke && keysymForScalar(scalar) != 0) {
                if (!bound.contains(scalar)) {
                    // Bind this scalar and the next missing ones in one change, as many as the spare run holds.
                    std::vector<char32_t> batch;
                    for (std::size_t j = i; j < scalars.size() && batch.size() < spare.capacity(); ++j) {
                        const char32_t next = scalars[j];
                        if (!mapping.find(next) && keysymForScalar(next) != 0 &&
                            std::find(batch.begin(), batch.end(), next) == batch.end())
                            batch.push_back(next);
                    }
                    if (batch.empty())
                        throw MacroError("The X server could not create an input event.");
                    const std::vector<xcb_keycode_t> keycodes = spare.bind(batch);
                    bound.clear();
                    for (std::size_t k = 0; k < keycodes.size(); ++k)
                        bound[batch[k]] = keycodes[k];
                }
                stroke = mapping.spareStroke(scalar, bound[scalar]);
            }
            if (stroke) {
                HeldModifiersLetGo letGo(heldModifiers, fake, stroke->shift, mapping.quietKey());
                const bool addShift = stroke->shift && !shiftHeld && shiftKey;
                if (stroke->unlockCaps)
                    lockModifier(XCB_MOD_MASK_LOCK, false);
                if (addShift)
                    fakeKey(*shiftKey, true);
                fakeKey(stroke->keycode, true);
                fakeKey(stroke->keycode, false);
                if (addShift)
                    fakeKey(*shiftKey, false);
                if (stroke->unlockCaps)
                    lockModifier(XCB_MOD_MASK_LOCK, true);
            }
            m_connection.flush();
            afterScalar();
        }
    }
    sync();
}

void Synthesizer::releaseAll() noexcept
{
    std::vector<xcb_keycode_t> keys;
    for (std::int64_t key : m_keys) {
        if (auto keycode = xKeycode(m_keyTable.get(), key))
            keys.push_back(*keycode);
    }
    std::vector<std::uint8_t> buttons;
    for (MouseButton button : m_buttons)
        buttons.push_back(xButton(button));
    const std::vector<xcb_keycode_t> repeatOff(m_repeatOff.begin(), m_repeatOff.end());
    const std::uint8_t numLock =
        m_numLockLocked && m_keyTable ? static_cast<std::uint8_t>(m_keyTable->modifiers().numLock) : 0;

    const auto letGo = [&](xcb_connection_t* connection) {
        for (xcb_keycode_t keycode : keys)
            xcb_test_fake_input(connection, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        // XTest button events act at the pointer wherever it is.
        for (std::uint8_t button : buttons)
            xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        for (xcb_keycode_t keycode : repeatOff) {
            const std::uint32_t values[] = {keycode, XCB_AUTO_REPEAT_MODE_ON};
            xcb_change_keyboard_control(connection, XCB_KB_KEY | XCB_KB_AUTO_REPEAT_MODE, values);
        }
        if (numLock)
            xcb_xkb_latch_lock_state(connection, XCB_XKB_ID_USE_CORE_KBD, numLock, 0, 0, 0, 0, 0, 0);
    };
    letGo(m_connection.get());
    if (!m_connection.broken())
        m_connection.sync();
    // Input held through XTEST outlives the client that pressed it: when this connection broke, the server still
    // holds what it pressed, so the same releases go through a connection of their own.
    if (m_connection.broken() && (!keys.empty() || !buttons.empty() || !repeatOff.empty() || numLock)) {
        try {
            Connection spare(m_connection.displayName());
            if (numLock)
                XReply<xcb_xkb_use_extension_reply_t>(
                    xcb_xkb_use_extension_reply(spare.get(), xcb_xkb_use_extension(spare.get(), 1, 0), nullptr));
            letGo(spare.get());
            spare.sync();
        } catch (const std::exception&) {
            // No server to reach: nothing is held on it any more.
        }
    }

    m_numLockLocked = false;
    m_repeatOff.clear();
    m_keys.clear();
    m_buttons.clear();
    m_clickRun = {};
    m_wheel = {};
    m_grabFromOwnPress = false;
    m_keyboardFree = true;
}

} // namespace Keyloom::X11
