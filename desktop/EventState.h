#pragma once

// The pointer position and modifier state as of each raw input event of a batch. Raw events carry neither,
// and the server's answer to a pointer query is the state after the whole batch (a press followed 0.2 ms later
// by a move would be placed where the pointer went; "i" then Shift would read as "I"). So the state is carried
// forward from the last known truth (the query that ended the previous batch) through the batch's own events,
// and set to the truth again at the batch's end.
//
// Keys: every key's modifier bits come from the server's modifier map; Lock and Num Lock keys toggle their bit
// at the press, others hold it while down. Pointer: devices that post absolute positions (virtual machines,
// remote desktops, XTest, nested servers) and devices that post movements (mice) look the same in raw events,
// so each device's kind is learnt from the batches whose last motion it made: the one reading that lands where
// the pointer is. Until then its events get the batch-end position, as without this tracking.
//
// Free of X connections; owned and used by the recorder's capture thread only.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace Keyloom {

class EventState
{
public:
    struct State
    {
        int x = 0;
        int y = 0;
        std::uint16_t mask = 0; // X modifier and button mask
        // False once a motion of a device not yet learnt came in this batch: the position is then the truth's.
        bool positionKnown = true;
    };

    // The real modifier bits each keycode sets, and which bits lock (Lock, Num Lock) rather than hold.
    void setModifierMap(const std::array<std::uint8_t, 256>& modifiers, std::uint16_t lockingBits);
    void setScreen(int width, int height);

    // The truth after everything seen so far (a pointer query); starts a batch.
    void reset(State truth);

    // Each event in server order; the state as of the event (after a modifier key's own change).
    State key(std::uint8_t keycode, bool press);
    // The x and y valuators of a raw motion, when the event has them.
    State motion(std::uint16_t device, std::optional<double> x, std::optional<double> y);
    State button(std::uint8_t button, bool press);

    State current() const { return m_state; }

    // The batch ended and the pointer query says `truth`: learns the kind of the device that moved last, then
    // starts from the truth.
    void endBatch(State truth);
    // Takes the device kinds `other` has learnt (to go through a batch again once its end taught them).
    void learnFrom(const EventState& other) { m_kinds = other.m_kinds; }

private:
    enum class Kind { Unknown, Absolute, Relative };
    Kind kindOf(std::uint16_t device) const;

    std::array<std::uint8_t, 256> m_modifiers{};
    std::uint16_t m_locking = 0;
    int m_width = 1 << 15;
    int m_height = 1 << 15;
    State m_state;
    double m_x = 0;
    double m_y = 0;
    std::set<std::uint8_t> m_held;
    std::map<std::uint16_t, Kind> m_kinds;
    // The last motion of the batch: its device and where each reading of it put the pointer.
    struct LastMotion
    {
        std::uint16_t device = 0;
        std::optional<std::pair<int, int>> absolute;
        std::optional<std::pair<int, int>> relative;
    };
    std::optional<LastMotion> m_last;
};

} // namespace Keyloom
