#pragma once

// The production ports over desktop/: the automation service, the input recorder, the global shortcuts, the
// Escape monitor, the session events, the desktop facts, the login item and the system clock. The views fill
// in the shell and the panels. Kept thin: each adapter only forwards.
//
// Create on the Qt main thread, after the QGuiApplication.

#include "app/model/Services.h"
#include "desktop/SessionEvents.h"

#include <memory>

namespace Keyloom::DesktopServices {

// Every port but `shell` and `panels`.
Services create();

// The two system-event ports on their own, for a model whose other ports are fakes.
std::shared_ptr<EscapeMonitorPort> escapeMonitor();
std::shared_ptr<SessionEventsPort> sessionEvents(SessionEvents::Sources sources);

} // namespace Keyloom::DesktopServices
