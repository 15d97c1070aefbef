#include "desktop/OwnWindows.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace Keyloom::OwnWindows {
namespace {

std::mutex& guard()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<std::uint32_t>& windows()
{
    static std::vector<std::uint32_t> ids;
    return ids;
}

std::atomic<std::uint64_t> changes{0};

} // namespace

void add(std::uint32_t windowId)
{
    std::lock_guard lock(guard());
    if (std::find(windows().begin(), windows().end(), windowId) == windows().end())
        windows().push_back(windowId);
    ++changes;
}

void remove(std::uint32_t windowId)
{
    std::lock_guard lock(guard());
    std::erase(windows(), windowId);
    ++changes;
}

std::vector<std::uint32_t> list()
{
    std::lock_guard lock(guard());
    return windows();
}

std::uint64_t generation()
{
    return changes.load();
}

} // namespace Keyloom::OwnWindows
