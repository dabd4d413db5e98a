// The planner's settings from the user's settings record.
#pragma once

#include "onedrive_setting.h"
#include "planner.h"

namespace sky::sync {

// The flags, the size limit (bytes) and the three lists, copied. The record
// keeps its own rules of which flag it reads (no deletion flag without its
// direction); the planner carries nothing against a direction that is off.
PlanSettings PlanSettingsFrom(const Onedrive_Setting& user);

}  // namespace sky::sync
