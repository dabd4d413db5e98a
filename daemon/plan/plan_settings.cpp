/*
 * Carries the user's settings record over into the planner's own struct field by field, with only
 * the delete guard translated on the way.
 */
#include "plan_settings.h"

namespace sky::sync {

PlanSettings PlanSettingsFrom(const Onedrive_Setting& user) {
    PlanSettings s;
    s.upload = user.bEnableUpload;
    s.download = user.bEnableDownload;
    s.delete_remote = user.bDeleteRemote;
    s.delete_local = user.bDeleteLocal;
    s.size_limit = user.iFileSizeLimit;
    s.filter_extname = user.listExExtendName;
    s.user_def_extname = user.listUserDefExtendName;
    s.filter_path = user.listExPath;
    const int64_t guard = user.iDeleteGuard;
    // Each side has its own marker for the default, so the marker is mapped; other values pass
    // unchanged.
    s.delete_guard = guard == Onedrive_Setting::kDeleteGuardDefault ? kDeleteGuardDefault : guard;
    return s;
}

}  // namespace sky::sync
