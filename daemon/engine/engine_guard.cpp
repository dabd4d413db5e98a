// The guard on mass deletions as the engine keeps it: what the planner holds
// is shown (the status, one error item, one line in the log) while it is
// held; the user's confirmation lets exactly that set through, and is kept
// until it has been carried out or no longer matches anything planned.
#include <algorithm>

#include "deletion_consent.h"
#include "sync_engine.h"

namespace sky::sync {

namespace {

// The error item of the guard: the sync folder itself.
const char kHeldItem[] = "/";
const size_t kSampleSize = 10;

std::string HeldText(const HeldDeletions& held) {
    return std::to_string(held.local + held.remote) + " deletions held back (" + std::to_string(held.local) +
           " in the folder, " + std::to_string(held.remote) + " on the service; more than " +
           std::to_string(held.limit) +
           " at once): nothing of them is deleted or brought back until the status action confirm-deletions "
           "lets them through; rescan looks again";
}

}  // namespace

void SyncEngine::LoadConfirmations() {
    if (ReadConfirmedDeletions(ctx_.identity.conf_dir.get(), ctx_.identity.uid, confirmed_) != 0) {
        log_.Write("cannot read the confirmed deletions: what is held stays held until confirmed again");
        confirmed_.clear();
    }
}

void SyncEngine::StoreConfirmations() {
    if (WriteConfirmedDeletions(ctx_.identity.conf_dir.get(), confirmed_) != 0)
        log_.Write("cannot write the confirmed deletions: a restart holds them again");
}

void SyncEngine::TakeConfirmation() {
    if (held_.empty()) {
        log_.Write("confirm-deletions: no deletions are held");
        return;
    }
    confirmed_.insert(held_.entries.begin(), held_.entries.end());
    StoreConfirmations();
    log_.Writef("%lld deletions held back are confirmed and carried out",
                static_cast<long long>(held_.local + held_.remote));
    replan_ = true;
}

void SyncEngine::ShowHeld(const Plan& plan) {
    // Confirmed and not met in this plan: carried out, or changed since.
    if (plan.released != confirmed_) {
        confirmed_ = plan.released;
        StoreConfirmations();
    }
    held_ = plan.held;
    std::vector<std::string> sample;
    for (size_t i = 0; i < held_.entries.size() && i < kSampleSize; ++i) sample.push_back(held_.entries[i].path);
    board_.Update([&](StatusSnapshot& s) {
        s.held_local = held_.local;
        s.held_remote = held_.remote;
        s.held_sample = sample;
    });
    if (held_.empty()) {
        if (held_shown_) errors_.ResetInfo(kHeldItem);
        held_shown_ = false;
        return;
    }
    const std::string what = HeldText(held_);
    errors_.AddLasting("held", "held-deletions", kHeldItem, what, 0);
    if (!held_shown_) log_.Write(what);
    held_shown_ = true;
}

}  // namespace sky::sync
