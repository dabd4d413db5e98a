// Entries of a kind the service cannot hold, as the engine reports them
// and keeps them out of the plans: each reported once in the log and shown
// in the status while it is there; nothing at its path is planned, so the
// copy on the service of a file replaced by one is kept.
#include "names.h"
#include "sync_engine.h"

namespace sky::sync {

void SyncEngine::SkippedMet(std::string_view path, SkippedKind kind) {
    if (!skipped_.Met(path, kind)) return;
    const std::string item(path);
    const std::string why = std::string("a ") + SkippedKindName(kind) + ": neither followed nor read";
    errors_.AddLasting("skipped", FoldKey(item), item, why, 0);
    log_.Writef("left out %s: %s; nothing is done at its path on either side", item.c_str(), why.c_str());
}

void SyncEngine::SkippedEnd() {
    for (const std::string& path : skipped_.End()) errors_.ResetInfo(path);
}

PlanSettings SyncEngine::PlanSettingsNow() const {
    PlanSettings plan = settings_.plan;
    for (const auto& [path, kind] : skipped_.paths()) plan.filter_path.insert(path);
    plan.confirmed = confirmed_;
    return plan;
}

}  // namespace sky::sync
