#pragma once

// The program's own top-level windows, by X window id, so that screen captures can keep them out of the picture
// and the recorder can tell the input aimed at them.
// The user interface registers each top-level window when it is created (QWindow::winId()) and removes it when
// it is destroyed. Any thread; the list is guarded by one mutex.

#include <cstdint>
#include <functional>
#include <vector>

namespace Keyloom::OwnWindows {

void add(std::uint32_t windowId);
void remove(std::uint32_t windowId);
std::vector<std::uint32_t> list();
// Changes with every change of the list (a cheap test before `list`).
std::uint64_t generation();
// Called after every change, on the thread that made it, outside the list's lock; one listener at a time, an
// empty function removes it (waiting for a call under way). The recorder takes in a window this way before the
// window is even mapped.
void setListener(std::function<void()> listener);

} // namespace Keyloom::OwnWindows
