// Stand-ins until files and autosave land in AppModelFiles.cpp, which replaces this file. The autosave only
// notes its start time here, so the tick's spacing can be followed.

#include "app/model/AppModel.h"

namespace Keyloom {

void AppModel::persistRecovery()
{
    if (!m_dirty || m_recoveryWriting) {
        return;
    }
    m_lastRecovery = m_services.clock->uptime();
}

} // namespace Keyloom
