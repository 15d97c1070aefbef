#pragma once

// Hands a piece of work to the Qt main thread and waits for it without risking a deadlock: the wait looks at the
// stop token every 20 ms, and work that has not started when the stop comes is dropped. Work called on the main
// thread itself runs at once. Needs a QCoreApplication (QGuiApplication for the clipboard); without one it throws
// std::logic_error.

#include <functional>
#include <stop_token>

namespace Keyloom::MainThread {

// Runs `work` on the main thread; its exception is rethrown here. Throws Cancelled when stopped before it began.
void run(std::function<void()> work, std::stop_token stop);

} // namespace Keyloom::MainThread
