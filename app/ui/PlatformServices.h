#pragma once

// The production ports handed to the one model: the X11 desktop layer behind the model's port interfaces, and
// the Qt shell and panels. A service whose X display cannot be reached is left out (the model treats a missing
// port as absent and its commands report the missing capability themselves).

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
