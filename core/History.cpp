#include "core/History.h"

#include "core/Storage.h"

#include <utility>

namespace Keyloom {

void History::push(const MacroDocument& document)
{
    pushEncoded(MacroStorage::encode(document));
}

void History::pushEncoded(std::string snapshot)
{
    // The limit counts lengths, so a snapshot must not keep much more than its length: an owner's string may
    // have been grown by doubling.
    if (snapshot.capacity() - snapshot.size() > snapshot.size() / 16 + 4096)
        snapshot.shrink_to_fit();
    m_pastBytes += static_cast<std::int64_t>(snapshot.size());
    m_past.push_back(std::move(snapshot));
    m_future.clear();
    trim();
}

void History::trim()
{
    while (m_past.size() > maxSnapshots || (m_past.size() >= 2 && m_pastBytes > maxBytes)) {
        m_pastBytes -= static_cast<std::int64_t>(m_past.front().size());
        m_past.pop_front();
    }
}

MacroDocument History::undo(const MacroDocument& current)
{
    if (m_past.empty())
        return current;
    MacroDocument restored = MacroStorage::decode(m_past.back(), false);
    // A current document that cannot be encoded (too large, or holding a value JSON cannot carry) must not
    // make every earlier state unreachable: restore anyway, without a redo entry for it.
    std::string encoded;
    bool encodedCurrent = true;
    try {
        encoded = MacroStorage::encode(current);
    } catch (const MacroError&) {
        encodedCurrent = false;
    } catch (const JsonError&) {
        encodedCurrent = false;
    }
    if (encodedCurrent)
        m_future.push_back(std::move(encoded));
    m_pastBytes -= static_cast<std::int64_t>(m_past.back().size());
    m_past.pop_back();
    return restored;
}

MacroDocument History::redo(const MacroDocument& current)
{
    if (m_future.empty())
        return current;
    MacroDocument restored = MacroStorage::decode(m_future.back(), false);
    std::string encoded = MacroStorage::encode(current);
    m_pastBytes += static_cast<std::int64_t>(encoded.size());
    m_past.push_back(std::move(encoded));
    m_future.pop_back();
    trim();
    return restored;
}

} // namespace Keyloom
