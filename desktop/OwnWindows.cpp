#include "desktop/OwnWindows.h"

#include <algorithm>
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

} // namespace

void add(std::uint32_t windowId)
{
    std::lock_guard lock(guard());
    if (std::find(windows().begin(), windows().end(), windowId) == windows().end())
        windows().push_back(windowId);
}

void remove(std::uint32_t windowId)
{
    std::lock_guard lock(guard());
    std::erase(windows(), windowId);
}

std::vector<std::uint32_t> list()
{
    std::lock_guard lock(guard());
    return windows();
}

} // namespace Keyloom::OwnWindows
