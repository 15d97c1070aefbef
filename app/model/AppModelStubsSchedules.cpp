// Stand-in until the schedule runner lands in AppModelSchedules.cpp, which replaces this file. The Schedules
// page's form calls addSchedule already.

#include "app/model/AppModel.h"

namespace Keyloom {

void AppModel::checkSchedules() {}

void AppModel::addSchedule(const std::string&, std::chrono::system_clock::time_point, bool) {}

} // namespace Keyloom
