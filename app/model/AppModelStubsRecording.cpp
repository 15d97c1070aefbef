// Stand-ins until recording control lands in AppModelRecording.cpp, which replaces this file.

#include "app/model/AppModel.h"

namespace Keyloom {

void AppModel::toggleRecord() {}

void AppModel::updateExclusions()
{
    if (m_services.recorder && m_services.shell) {
        m_services.recorder->setOwnWindows(m_services.shell->front(), m_services.shell->ownFrames());
    }
}

void AppModel::drainRecording() {}

} // namespace Keyloom
