#pragma once

// Decoded Find image templates of one pass, keyed by the step's target text exactly as it arrived. Bounded: when
// the decoded bytes would pass the limit, the oldest templates are dropped first (a pass that polls many large
// templates reads some of them again instead of exhausting memory). Not thread-safe; NativeAutomation's lock
// guards it.

#include "core/Limits.h"
#include "desktop/PixelBuffer.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace Keyloom {

class TemplateCache
{
public:
    explicit TemplateCache(std::int64_t limitBytes = Limits::templateCacheBytes) : m_limitBytes(limitBytes) {}

    // Null when the target is not cached.
    std::shared_ptr<const PixelBuffer> find(std::string_view target) const;
    std::shared_ptr<const PixelBuffer> insert(const std::string& target, PixelBuffer pixels);
    void clear();

    std::size_t size() const noexcept { return m_entries.size(); }
    std::int64_t bytes() const noexcept { return m_bytes; }

private:
    std::int64_t m_limitBytes;
    std::int64_t m_bytes = 0;
    std::map<std::string, std::shared_ptr<const PixelBuffer>, std::less<>> m_entries;
    std::deque<std::string> m_order; // oldest first
};

} // namespace Keyloom
