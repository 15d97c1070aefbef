// Stand-ins until playback control lands in AppModelPlayback.cpp, which replaces this file. `stop` already
// ends a recording and marks a run as stopping, so that the system events have something to end.

#include "app/model/AppModel.h"

namespace Keyloom {

void AppModel::play(std::int64_t, bool) {}

void AppModel::playPause() {}

void AppModel::stop(const std::string& reason)
{
    if (!m_recording && !m_playing && !m_working) {
        return;
    }
    if (m_recording) {
        std::vector<MacroStep> rest = m_services.recorder ? m_services.recorder->stop() : std::vector<MacroStep>{};
        const auto first = static_cast<std::int64_t>(m_document->steps.size());
        const auto count = static_cast<std::int64_t>(rest.size());
        applyWrite({[&](MacroDocument& document) {
                        document.steps.insert(document.steps.end(), std::make_move_iterator(rest.begin()),
                                              std::make_move_iterator(rest.end()));
                    },
                    DocumentChange::Signal::StepsInserted, first, count});
        setRecording(false);
        setState("Stopped");
        setStatus(reason);
        log("Recording finished with " + std::to_string(m_document->steps.size()) + " actions.");
        if (m_services.shell) {
            m_services.shell->unhide();
        }
        persistRecovery();
    }
    if (m_playing) {
        setState("Stopping");
        setStatus("Releasing held inputs…");
    }
}

} // namespace Keyloom
