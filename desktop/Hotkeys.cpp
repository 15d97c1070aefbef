#include "desktop/Hotkeys.h"

#include "core/Models.h"
#include "desktop/x11/Connection.h"
#include "desktop/x11/KeyGrabs.h"
#include "desktop/x11/Keys.h"
#include "desktop/x11/ThreadConnection.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>

namespace Keyloom {

namespace {

std::string distinctMessage()
{
    // Appended piece by piece: GCC 12 at -O3 misreads "literal" + std::string&& as an overlapping copy.
    std::string text = "Choose distinct global shortcuts. ";
    return text.append(Hotkeys::emergencyStopText()).append(" is reserved for emergency stop.");
}
constexpr const char* inUseMessage = "A global shortcut is already in use. Choose another combination in Settings.";

using Chosen = std::array<Shortcut, 3>;

// One registered hot key: the combination, and the X key and modifiers it was grabbed as.
struct Grab
{
    int id = 0;
    Shortcut shortcut;
    std::uint8_t keycode = 0;
    std::uint16_t mask = 0;
    // The modifier combinations grabbed besides the exact one, so that the chord fires whatever else is held.
    std::vector<std::uint16_t> extras;
};

// The emergency stop and the stop shortcut must work while playback or the person holds other modifiers (a
// macro's Key down of right Shift, say); the others keep to their exact chord.
bool firesWithExtraModifiers(int id)
{
    return id == Hotkeys::emergencyStopId || id == Hotkeys::stopId;
}

} // namespace

std::string Hotkeys::emergencyStopText(bool shortForm)
{
    // Carbon's modifier bits in the order Linux writes them.
    constexpr std::pair<std::uint32_t, const char*> modifiers[] = {
        {0x1000, "Ctrl+"}, {0x0800, "Alt+"}, {0x0200, "Shift+"}, {0x0100, "Super+"}};
    static_assert(emergencyStop.keyCode == 47, "the key named below is the period (macOS virtual key 47)");
    std::string text;
    for (const auto& [bit, name] : modifiers) {
        if (emergencyStop.modifiers & bit) {
            text += name;
        }
    }
    return text.append(shortForm ? "." : "Period");
}

Shortcut Shortcut::fromJson(const Json::Value& value)
{
    auto field = [&](std::string_view key) {
        const std::uint64_t number = value.at(key).asUnsigned();
        if (number > UINT32_MAX)
            throw JsonError("A JSON number is out of the range of an unsigned 32-bit integer.");
        return static_cast<std::uint32_t>(number);
    };
    return {field("keyCode"), field("modifiers")};
}

Json::Value Shortcut::toJson() const
{
    return Json::Object{{"keyCode", std::uint64_t{keyCode}}, {"modifiers", std::uint64_t{modifiers}}};
}

struct Hotkeys::Impl
{
    Impl() : connection(X11::displayName()), keys(connection) {}

    X11::Connection connection;
    X11::KeyTable keys;
    std::unique_ptr<QSocketNotifier> notifier;
    std::optional<Grab> emergency;
    std::vector<Grab> chosen;
    Chosen previous{defaultRecord, defaultPlay, defaultStop};
    std::function<void(int)> action;
    // Keys of hot keys that are down: the server repeats a held key, and a held chord is one press.
    std::set<std::uint8_t> held;
    // held.size(), for the Secure Input probes of other threads.
    std::atomic<int> heldCount{0};

    std::vector<std::uint16_t> lockVariants() const;
    std::optional<Grab> grab(int id, Shortcut shortcut);
    bool takenElsewhere(std::uint8_t keycode, std::uint16_t mask) const;
    void ungrab(const Grab& grab);
    void install(const Chosen& list);
    void regrabAfterKeymapChange();
    void readEvents();
    void handlePress(const X11::KeyEvent& press);
    void deliver(int id);
};

std::vector<std::uint16_t> Hotkeys::Impl::lockVariants() const
{
    return X11::lockVariants(keys.modifiers());
}

std::optional<Grab> Hotkeys::Impl::grab(int id, Shortcut shortcut)
{
    using namespace X11::CarbonModifier;
    // A combination without Control, Option or Command would take a plain key (or Shift plus a key) away
    // from every other application.
    if (!(shortcut.modifiers & (Control | Option | Command)))
        return std::nullopt;
    if (shortcut.keyCode > X11::maxMacKeyCode)
        return std::nullopt;
    const std::optional<std::uint8_t> keycode = keys.keycode(static_cast<std::uint16_t>(shortcut.keyCode));
    if (!keycode)
        return std::nullopt;
    const X11::ModifierMap& map = keys.modifiers();
    if (((shortcut.modifiers & Option) && !map.alt) || ((shortcut.modifiers & Command) && !map.super))
        return std::nullopt;
    Grab result{id, shortcut, *keycode, map.xMaskFromCarbon(shortcut.modifiers)};

    if (!X11::grabKey(connection, result.keycode, result.mask, lockVariants()))
        return std::nullopt;
    if (firesWithExtraModifiers(id)) {
        // Each extra combination on its own: one another client holds is left to it, the chord itself stays.
        for (std::uint16_t extra : X11::extraModifierSets(map, result.mask)) {
            if (extra != 0 && !takenElsewhere(result.keycode, static_cast<std::uint16_t>(result.mask | extra)) &&
                X11::grabKey(connection, result.keycode, static_cast<std::uint16_t>(result.mask | extra),
                             lockVariants()))
                result.extras.push_back(extra);
        }
    }
    return result;
}

bool Hotkeys::Impl::takenElsewhere(std::uint8_t keycode, std::uint16_t mask) const
{
    // Another of our own chords, exactly: its grab is the same one, and letting go of ours would drop it.
    auto same = [&](const Grab& g) { return g.keycode == keycode && g.mask == mask; };
    return (emergency && same(*emergency)) || std::any_of(chosen.begin(), chosen.end(), same);
}

void Hotkeys::Impl::ungrab(const Grab& grab)
{
    X11::ungrabKey(connection, grab.keycode, grab.mask, lockVariants());
    for (std::uint16_t extra : grab.extras)
        X11::ungrabKey(connection, grab.keycode, static_cast<std::uint16_t>(grab.mask | extra), lockVariants());
    connection.flush();
}

void Hotkeys::Impl::install(const Chosen& list)
{
    for (const Grab& registered : chosen)
        ungrab(registered);
    chosen.clear();
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::optional<Grab> registered = grab(static_cast<int>(i) + 1, list[i]);
        if (!registered)
            throw MacroError(inUseMessage);
        chosen.push_back(*registered);
    }
}

// The X keys behind the combinations may have moved. The server announces a new keymap whenever the keyboard
// that types changes (the person's after the player's), mostly with nothing moved: only what moved is grabbed
// again, so the combinations stay grabbed throughout.
void Hotkeys::Impl::regrabAfterKeymapChange()
{
    const std::vector<std::uint16_t> oldVariants = lockVariants();
    try {
        keys.reload();
    } catch (const X11::X11Error&) {
        return;
    }
    const bool sameVariants = lockVariants() == oldVariants;
    auto refresh = [&](const Grab& old) -> std::optional<Grab> {
        const std::optional<std::uint8_t> keycode = keys.keycode(static_cast<std::uint16_t>(old.shortcut.keyCode));
        if (sameVariants && keycode == old.keycode &&
            keys.modifiers().xMaskFromCarbon(old.shortcut.modifiers) == old.mask &&
            (!firesWithExtraModifiers(old.id) ||
             X11::extraModifierSets(keys.modifiers(), old.mask).size() == old.extras.size() + 1))
            return old;
        X11::ungrabKey(connection, old.keycode, old.mask, oldVariants);
        for (std::uint16_t extra : old.extras)
            X11::ungrabKey(connection, old.keycode, static_cast<std::uint16_t>(old.mask | extra), oldVariants);
        return grab(old.id, old.shortcut);
    };
    if (emergency)
        emergency = refresh(*emergency);
    std::vector<Grab> kept;
    for (const Grab& registered : chosen)
        if (std::optional<Grab> again = refresh(registered))
            kept.push_back(*again);
    chosen = std::move(kept);
    connection.flush();
}

void Hotkeys::Impl::readEvents()
{
    // Round trips (grabbing, reading the keymap) move events into xcb's queue without the socket becoming
    // readable again, so the loop ends only when neither the socket nor the queue holds anything.
    std::vector<X11::KeyEvent> events;
    for (;;) {
        events.clear();
        const bool keymapChanged = X11::readKeyEvents(connection, keys, events);
        for (const X11::KeyEvent& event : events) {
            if (event.press)
                handlePress(event);
            else if (held.erase(event.keycode))
                heldCount.store(static_cast<int>(held.size()));
        }
        if (!keymapChanged)
            return;
        regrabAfterKeymapChange();
    }
}

void Hotkeys::Impl::handlePress(const X11::KeyEvent& press)
{
    const auto state = static_cast<std::uint16_t>(press.state & X11::chordModifiers(keys.modifiers()));
    auto matches = [&](const Grab& g) { return g.keycode == press.keycode && g.mask == state; };
    // The emergency stop and the stop shortcut with other modifiers held too; an exact chord goes first.
    auto within = [&](const Grab& g) {
        return firesWithExtraModifiers(g.id) && g.keycode == press.keycode && (press.state & g.mask) == g.mask;
    };
    if (!held.insert(press.keycode).second)
        return;
    // Until its release the key's grab holds the keyboard, which Secure Input probes must not take for a
    // password prompt's (starting a keyboard recording from the record shortcut, say).
    heldCount.store(static_cast<int>(held.size()));
    for (const auto& test : {std::function<bool(const Grab&)>(matches), std::function<bool(const Grab&)>(within)}) {
        if (emergency && test(*emergency)) {
            deliver(emergencyStopId);
            return;
        }
        for (const Grab& registered : chosen) {
            if (test(registered)) {
                deliver(registered.id);
                return;
            }
        }
    }
}

void Hotkeys::Impl::deliver(int id)
{
    // Queued, so the action runs after this event has been handled and may itself reconfigure the hot keys.
    QMetaObject::invokeMethod(
        notifier.get(),
        [this, id] {
            if (action)
                action(id);
        },
        Qt::QueuedConnection);
}

Hotkeys::Hotkeys() : m_impl(std::make_unique<Impl>())
{
    try {
        m_impl->keys.selectKeymapEvents();
    } catch (const X11::X11Error&) {
        // Without keymap notifications the hot keys stay at the keys they were grabbed at.
    }
    // A held chord is then one press: its repeats come without releases in between.
    X11::enableDetectableRepeat(m_impl->connection);
    m_impl->notifier = std::make_unique<QSocketNotifier>(m_impl->connection.fd(), QSocketNotifier::Read);
    QObject::connect(m_impl->notifier.get(), &QSocketNotifier::activated, m_impl->notifier.get(),
                     [impl = m_impl.get()] { impl->readEvents(); });
    // Replies read on this connection elsewhere may have queued events behind them.
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, m_impl->notifier.get(),
                         [impl = m_impl.get()] { impl->readEvents(); });
}

Hotkeys::~Hotkeys()
{
    m_impl->notifier.reset();
    for (const Grab& registered : m_impl->chosen)
        m_impl->ungrab(registered);
    if (m_impl->emergency)
        m_impl->ungrab(*m_impl->emergency);
}

void Hotkeys::configure(Shortcut record, Shortcut play, Shortcut stop)
{
    Impl& impl = *m_impl;
    bool emergencyFailed = false;
    if (!impl.emergency) {
        impl.emergency = impl.grab(emergencyStopId, emergencyStop);
        emergencyFailed = !impl.emergency;
    }
    // Requests answered while grabbing may have queued key events that the socket will not announce again.
    impl.readEvents();

    const std::array<Shortcut, 4> all{record, play, stop, emergencyStop};
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j)
            if (all[i] == all[j])
                throw MacroError(distinctMessage());

    const Chosen list{record, play, stop};
    try {
        impl.install(list);
        impl.previous = list;
    } catch (const MacroError&) {
        try {
            impl.install(impl.previous);
        } catch (const MacroError&) {
            // Only part of the previous set could be restored; the next configure starts over.
        }
        impl.readEvents();
        throw;
    }
    impl.readEvents();
    if (emergencyFailed)
        throw MacroError(inUseMessage);
}

void Hotkeys::setAction(std::function<void(int id)> action)
{
    m_impl->action = std::move(action);
}

int Hotkeys::heldKeys() const
{
    return m_impl->heldCount.load();
}

std::vector<int> Hotkeys::registeredIds() const
{
    std::vector<int> ids;
    if (m_impl->emergency)
        ids.push_back(emergencyStopId);
    for (const Grab& registered : m_impl->chosen)
        ids.push_back(registered.id);
    return ids;
}

} // namespace Keyloom
