#include "app/ui/PlatformServices.h"

#include "app/model/DesktopServices.h"
#include "app/ui/QtShell.h"

namespace Keyloom {

PlatformServices makePlatformServices()
{
    PlatformServices result;
    result.shell = std::make_shared<QtShell>();
    result.panels = std::make_shared<QtFilePanels>();
    result.services = DesktopServices::create();
    result.services.shell = result.shell;
    result.services.panels = result.panels;
    return result;
}

} // namespace Keyloom
