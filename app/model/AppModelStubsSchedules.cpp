// Stand-in until the schedule runner lands in AppModelSchedules.cpp, which replaces this file.

#include "app/model/AppModel.h"

namespace Keyloom {

void AppModel::checkSchedules() {}

} // namespace Keyloom
