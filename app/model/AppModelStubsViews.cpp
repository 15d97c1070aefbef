// Stand-ins for the operations the views call before their own files land: editing (AppModelEditing.cpp)
// and files and recovery (AppModelFiles.cpp). Each definition here leaves as its
// real one arrives. flushForExit already does the part that needs no recovery file: it saves the settings and
// shuts the recorder down.

#include "app/model/AppModel.h"

namespace Keyloom {

void AppModel::newMacro() {}

void AppModel::openDialog() {}

bool AppModel::open(const std::filesystem::path&)
{
    return false;
}

bool AppModel::save(bool)
{
    return false;
}

void AppModel::undo() {}

void AppModel::redo() {}

void AppModel::flushForExit()
{
    if (!m_ownsSession) {
        return;
    }
    saveSettings();
    if (m_services.recorder) {
        m_services.recorder->shutdown();
    }
}

} // namespace Keyloom
