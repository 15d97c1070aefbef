#include "desktop/TemplateCache.h"

#include <algorithm>

namespace Keyloom {

namespace {

std::int64_t sizeOf(const PixelBuffer& pixels)
{
    return static_cast<std::int64_t>(pixels.rgba().size());
}

} // namespace

std::shared_ptr<const PixelBuffer> TemplateCache::find(std::string_view target) const
{
    auto found = m_entries.find(target);
    return found == m_entries.end() ? nullptr : found->second;
}

std::shared_ptr<const PixelBuffer> TemplateCache::insert(const std::string& target, PixelBuffer pixels)
{
    auto entry = std::make_shared<const PixelBuffer>(std::move(pixels));
    if (auto existing = m_entries.find(target); existing != m_entries.end()) {
        m_bytes -= sizeOf(*existing->second);
        m_entries.erase(existing);
        m_order.erase(std::find(m_order.begin(), m_order.end(), target));
    }
    const std::int64_t size = sizeOf(*entry);
    // A single template larger than the whole limit is used but not kept, and displaces nothing.
    if (size > m_limitBytes)
        return entry;
    while (!m_order.empty() && m_bytes + size > m_limitBytes) {
        auto oldest = m_entries.find(m_order.front());
        m_bytes -= sizeOf(*oldest->second);
        m_entries.erase(oldest);
        m_order.pop_front();
    }
    m_entries.emplace(target, entry);
    m_order.push_back(target);
    m_bytes += size;
    return entry;
}

void TemplateCache::clear()
{
    m_entries.clear();
    m_order.clear();
    m_bytes = 0;
}

} // namespace Keyloom
