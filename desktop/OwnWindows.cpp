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

std::mutex& listenerGuard()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void()>& listener()
{
    static std::function<void()> function;
    return function;
}

void changed()
{
    std::lock_guard lock(listenerGuard());
    if (listener())
        listener()();
}

} // namespace

void add(std::uint32_t windowId)
{
    {
        std::lock_guard lock(guard());
        if (std::find(windows().begin(), windows().end(), windowId) != windows().end())
            return;
        windows().push_back(windowId);
        ++changes;
    }
    changed();
}

void remove(std::uint32_t windowId)
{
    {
        std::lock_guard lock(guard());
        if (std::erase(windows(), windowId) == 0)
            return;
        ++changes;
    }
    changed();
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

void setListener(std::function<void()> function)
{
    std::lock_guard lock(listenerGuard());
    listener() = std::move(function);
}

} // namespace Keyloom::OwnWindows
