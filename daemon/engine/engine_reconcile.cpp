// Plan after plan until none is left: each plan is made from the trees as
// they are now, its actions carried out in its order (transfers on the
// pool, everything else here), and what each success means written before
// the next plan is made.
#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <unordered_set>

#include "daemon/plan/exclusions.h"
#include "dropbox_api_v2.h"
#include "localfsm.h"
#include "retry_delay.h"
#include "sync_engine.h"

namespace sky::sync {

namespace {

// Plans in one pass at most: a plan is one step of the way, and a tree of
// depth N needs about N of them; more means something keeps undoing what
// was done, and the pass ends rather than loop.
const int kMaxRounds = 64;
// How often the board is brought up to date while transfers run.
const int kTransferLookMs = 200;
// Renames of colliding names before one plan: one level of nesting each.
const int kRenameRounds = 4;
// Transfers submitted and not yet taken back, at most: enough to keep every
// thread busy between two looks.
const size_t kQueuedAhead = 32;

// Names that are one to the service where nothing is synchronised (inside
// or below an excluded folder, or excluded themselves) stay as the user
// made them: no rename, no report.
void LeaveExcluded(std::vector<FoldCollision>& collisions, const SyncTrees& trees, const PlanSettings& settings) {
    if (collisions.empty()) return;
    Exclusions exclusions(trees, settings);
    collisions.erase(std::remove_if(collisions.begin(), collisions.end(),
                                    [&](const FoldCollision& c) { return exclusions.Excluded(c.key); }),
                     collisions.end());
}

}  // namespace

void SyncEngine::ScheduleRetry(int rc) {
    if (rc == dbx::kTokenRefused) return NoteTokenRefused();
    last_failure_ = rc;
    // What the service last answered, when it asked for a wait, sets it.
    const std::optional<dbx::ServiceAnswer> answer = throttle_.TakeLastWait();
    const int64_t at = MonotonicMs() + RetryDelayMs(rc, ++retry_attempt_, answer ? &*answer : nullptr,
                                                 static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
    if (!retry_at_ || at < retry_at_) retry_at_ = at;
}

// The planner's trees live only while it plans: the actions carry what
// they need of them.
Plan SyncEngine::MakePlan() {
    const PlanSettings settings = PlanSettingsNow();
    std::vector<FoldCollision> collisions;
    SyncTrees trees = store_.PlannerTrees(collisions);
    LeaveExcluded(collisions, trees, settings);
    // Names that collide are renamed apart first, then planned as they are.
    for (int i = 0; i < kRenameRounds && !collisions.empty(); ++i) {
        const bool renamed = RenameCollisions(collisions);
        trees = store_.PlannerTrees(collisions);
        LeaveExcluded(collisions, trees, settings);
        if (!renamed) break;
    }
    Plan plan = PlanSync(trees, settings);
    ReportCollisions(collisions);
    ShowHeld(plan);
    // Failing items the plan no longer has were done or went otherwise.
    std::vector<std::string> keys;
    keys.reserve(plan.actions.size());
    for (const Action& a : plan.actions) keys.push_back(a.key);
    std::sort(keys.begin(), keys.end());
    for (const std::string& item : failures_.Retain(keys)) errors_.ResetInfo(item);
    return plan;
}

void SyncEngine::Reconcile() {
    RoundCount total;
    std::vector<std::string> last_stale;
    // What failed is not tried again in the same pass: the retry waits for
    // the back-off.
    std::unordered_set<std::string> failed;
    bool stuck = false;
    for (int round = 0; round < kMaxRounds && !stop_ && !paused_; ++round) {
        // What the last plan's actions found changed is looked at again
        // first, and what the long poll has told of since.
        if (remote_watch_.TakeChanged()) {
            list_remote_ = true;
            if (space_.remote_full()) RoomMayBeBack();
        }
        if (round > 0 && (!ObserveLocal() || !ObserveRemote())) return;
        ShowState(SyncState::Check);
        Plan plan = MakePlan();
        ShowPlan(plan);
        if (plan.actions.empty()) {
            const bool complete = total.failed == 0 && total.later == 0 && plan.held.empty();
            if (complete) retry_attempt_ = 0;
            if (complete) DropLeftoverTransfers();
            ShowIdle(complete);
            return;
        }
        RoundCount count = RunPlan(plan, failed);
        failed.insert(count.failed_keys.begin(), count.failed_keys.end());
        total.done += count.done;
        total.failed += count.failed;
        total.later += count.later;
        // Nothing more is asked with a refused token.
        if (login_.RenewDue()) break;
        // Nothing moved on: what is left failed or waits, or found the same
        // entries not as planned again after looking at them anew; the pass
        // ends here rather than ask the same again and again.
        stuck = count.stale > 0;
        if (count.done == 0 && (count.stale == 0 || count.stale_keys == last_stale)) break;
        last_stale = std::move(count.stale_keys);
    }
    if (stop_ || paused_) return ShowIdle(false);
    // Left over: tried again after a back-off, sooner if something changes;
    // a file still being written has its own deadline.
    if (total.failed > 0 || stuck) ScheduleRetry(total.failed > 0 ? last_failure_ : -ESTALE);
    ShowIdle(false);
}

SyncEngine::RoundCount SyncEngine::RunPlan(const Plan& plan, const std::unordered_set<std::string>& failed) {
    RoundCount count;
    std::optional<std::map<std::string, RemoteNode>> listed;  // for the deletions
    for (const Action& a : plan.actions) {
        if (stop_ || paused_ || login_.RenewDue()) break;
        if (failed.count(a.key)) continue;
        if (HeldForSpace(a)) {
            ++count.later;
            continue;
        }
        // Waiting on its own clock.
        if (!failures_.Take(a.key, FailureMark(a), MonotonicMs())) continue;
        if (IsTransfer(a.kind)) {
            Submit(a, count);
            continue;
        }
        // Whatever comes after the transfers in the plan's order waits for them.
        DrainTransfers(count);
        if (IsDeletion(a.kind) && !listed) {
            // The service as it is right before anything is deleted: what
            // another device did there since the plan is not deleted with it.
            list_remote_ = true;
            if (!ObserveRemote()) break;
            listed = store_.RemoteByKey(plan);
        }
        RunHere(a, count, listed ? &*listed : nullptr);
    }
    DrainTransfers(count);
    return count;
}

void SyncEngine::RunHere(const Action& a, RoundCount& count, const std::map<std::string, RemoteNode>* listed) {
    ShowAction(a);
    ExecContext ctx{settings_.root, *local_, *remote_, stop_};
    ctx.cache = cache_ ? cache_->get() : -1;
    ctx.remote_by_key = listed;
    ctx.now = NowSeconds();
    Commit(a, Execute(a, ctx), count);
}

void SyncEngine::Submit(const Action& a, RoundCount& count) {
    // A queued job holds a copy of its action, and a first sync has one for
    // every file: only a few wait ahead of the threads.
    DrainTransfers(count, kQueuedAhead);
    const uint64_t id = next_job_++;
    in_flight_.emplace(id, a);
    const int64_t size = TransferSize(a);
    // The job owns copies of all it reads: the engine's members are not
    // shared with the pool's threads.
    const int rc = pool_.Submit(id, size >= kLargeFile, a.kind == ActionKind::Upload, ItemOf(a), size,
                 [root = settings_.root, temp = temp_, cache = cache_, local = local_.get(), a, &stop = stop_,
                  resume = ResumeOf(a)](DropboxFSM& fsm, ProgressStatus& progress) {
                     fsm.strTempPath = temp;
                     ExecContext ctx{root, *local, fsm, stop};
                     ctx.cache = cache ? cache->get() : -1;
                     ctx.progress = &progress;
                     ctx.resume = &resume;
                     ctx.now = NowSeconds();
                     return Execute(a, ctx);
                 });
    if (rc == 0) return;
    in_flight_.erase(id);
    Commit(a, Failed(rc, "cannot start the transfer threads"), count);
}

void SyncEngine::DrainTransfers(RoundCount& count, size_t left) {
    while (pool_.Outstanding() > left) {
        if (paused_ || stop_ || login_.RenewDue())
            for (uint64_t id : pool_.TakeBackQueued()) in_flight_.erase(id);
        TransferPool::Finished f;
        const bool ended = pool_.Wait(kTransferLookMs, f);
        // What the transfers reached is stored first, their outcome after.
        StoreTransferRecords();
        if (!ended) {
            ShowTransfers();
            continue;
        }
        auto it = in_flight_.find(f.id);
        if (it == in_flight_.end()) continue;
        Action a = std::move(it->second);
        in_flight_.erase(it);
        if (TakeNoSpace(a, f.result)) ++count.later;
        else Commit(a, f.result, count);
        ForgetTransfer(a, f.result);
        ShowTransfers();
    }
    // The downloads' temporary files are all closed only once none is left.
    if (left == 0 && space_.local_full()) PurgeTemp();
}

}  // namespace sky::sync
