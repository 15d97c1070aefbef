// Stand-ins for the operations the views call before their own files land: editing (AppModelEditing.cpp),
// files and recovery (AppModelFiles.cpp) and schedules (AppModelSchedules.cpp). Each definition here leaves as its
// real one arrives. flushForExit already does the part that needs no recovery file: it saves the settings and
// shuts the recorder down.

#include "app/model/AppModel.h"

#include <algorithm>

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

void AppModel::recover() {}

void AppModel::restoreArchived(const std::filesystem::path&) {}

std::vector<std::filesystem::path> AppModel::archives() const
{
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(m_directory / "Recovered", error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() == ".klom") {
            found.push_back(it->path());
        }
    }
    if (error) {
        return {};
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    return found;
}

void AppModel::addSchedule(const std::string&, std::chrono::system_clock::time_point, bool) {}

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
