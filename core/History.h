#pragma once

// The undo and redo store of the open document: whole-document snapshots in their encoded form
// (MacroStorage::encode), so every kind of change is undone the same way. A plain value owned by the
// application model on its thread; opening, creating or recovering a document replaces it with a new one.
//
// `past` keeps at most 100 snapshots and 64 MiB in total (the newest is always kept, however large); a
// running byte total keeps the limit cheap. Faults of encoding and decoding pass through and leave both
// lists as they were, with one exception: undo restores its snapshot even when the current document cannot
// be encoded, and then simply has no redo entry for it.

#include "core/Limits.h"
#include "core/Models.h"

#include <cstdint>
#include <deque>
#include <string>

namespace Keyloom {

class History
{
public:
    static constexpr std::size_t maxSnapshots = static_cast<std::size_t>(Limits::historySnapshots);
    static constexpr std::int64_t maxBytes = Limits::historyBytes;

    History() = default;

    bool canUndo() const { return !m_past.empty(); }
    bool canRedo() const { return !m_future.empty(); }

    // Records the state before a change: encode, then pushEncoded.
    void push(const MacroDocument& document);
    // For an owner that encodes its snapshot itself: append it to past, empty future, trim.
    void pushEncoded(std::string snapshot);

    // The document to show after undoing (or redoing); `current` is the one shown now. An empty list
    // returns `current` unchanged.
    MacroDocument undo(const MacroDocument& current);
    MacroDocument redo(const MacroDocument& current);

    // Restores the limits on past, dropping the oldest snapshots.
    void trim();

    // Oldest first; the next snapshot to undo to or redo to is the last.
    const std::deque<std::string>& past() const { return m_past; }
    const std::deque<std::string>& future() const { return m_future; }
    std::int64_t pastBytes() const { return m_pastBytes; }

private:
    std::deque<std::string> m_past;
    std::deque<std::string> m_future;
    std::int64_t m_pastBytes = 0;
};

} // namespace Keyloom
