#pragma once

// The production ports handed to the one model: the desktop layer's ports (DesktopServices) with the Qt shell
// and panels filled in.

#include "app/model/Services.h"

#include <memory>

namespace Keyloom {

class QtShell;
class QtFilePanels;

struct PlatformServices
{
    Services services;
    std::shared_ptr<QtShell> shell;
    std::shared_ptr<QtFilePanels> panels;
};

PlatformServices makePlatformServices();

} // namespace Keyloom
