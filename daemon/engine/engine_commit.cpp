// An action's outcome, taken in on the engine's thread: a success is
// written to the trees and the synced tree together (SyncedAfter says
// what it means), reported in the log, and clears the item's errors; a
// failure goes to the error registry, and the rest goes on.
#include <algorithm>
#include <cerrno>
#include <ctime>

#include "localfsm.h"
#include "sync_engine.h"

namespace sky::sync {

namespace {

const int kTryLater = -EAGAIN;

// What no retry cures: the service will not take the name (an upload's
// commit refused for anything but a conflict or the space), or the disk
// cannot hold it.
bool Refused(const Action& a, const ActionResult& r) {
    if (r.rc == -ENAMETOOLONG || r.rc == dbx::kNameRefused) return true;
    return a.kind == ActionKind::Upload && r.rc == -EINVAL;
}

const char* Where(ActionKind kind) {
    switch (kind) {
        case ActionKind::CreateRemoteFolder:
        case ActionKind::MoveRemote:
        case ActionKind::DeleteRemote:
        case ActionKind::Upload: return " on the service";
        default: return "";
    }
}

}  // namespace

void SyncEngine::Commit(const Action& a, const ActionResult& r, RoundCount& count) {
    // Not the item's failure: it is planned again once the login is renewed.
    if (r.outcome == ActionResult::Outcome::Failed && r.rc == dbx::kTokenRefused) {
        NoteTokenRefused();
        ++count.later;
        return;
    }
    switch (r.outcome) {
        case ActionResult::Outcome::Done:
            // What did not succeed is still to be done, and still shown so.
            CountDown(a);
            CommitDone(a, r);
            ++count.done;
            return;
        case ActionResult::Outcome::Failed:
            if (stop_) return;  // cut short by the stop, not the item's failure
            // One waiting on its own clock does not hold the pass's retry.
            if (!CommitFailed(a, r)) ++count.failed;
            count.failed_keys.push_back(a.key);
            return;
        case ActionResult::Outcome::Later: {
            // The file's time is the time of day; the deadline is kept on the steady clock.
            const int64_t at = MonotonicMs() + std::max<int64_t>(0, r.later_at - NowSeconds()) * 1000;
            if (!later_at_ || at < later_at_) later_at_ = at;
            ++count.later;
            return;
        }
        case ActionResult::Outcome::Stale:
            if (!r.rescan_local.empty()) rescan_paths_.push_back(r.rescan_local);
            if (r.relist) list_remote_ = true;
            ++count.stale;
            count.stale_keys.push_back(a.key);
            return;
        case ActionResult::Outcome::Aborted: return;
    }
}

void SyncEngine::CommitDone(const Action& a, const ActionResult& r) {
    SyncedChange change = SyncedAfter(a, r.local_now, r.remote_now);
    if (store_.Commit(r.seen, change) != 0) log_.Writef("cannot store what was done: %s", index_.LastError().c_str());
    errors_.ResetInfo(ItemOf(a));
    failures_.Succeeded(a.key);
    // The watch keeps the path it was given: new folders, and folders
    // whose path changed, are watched (again) under their path now, then
    // looked at again for what the user put in them before the watch was on.
    const bool folder_placed = a.kind == ActionKind::CreateLocalFolder ||
                               ((a.kind == ActionKind::MoveLocal || a.kind == ActionKind::Conflict) &&
                                a.node == NodeKind::Folder);
    if (folder_placed) {
        watch_->WatchSubtree(a.local_target, store_.local());
        rescan_paths_.push_back(a.local_target);
    }
    LogDone(a, r);
}

bool SyncEngine::CommitFailed(const Action& a, const ActionResult& r) {
    const std::string item = ItemOf(a);
    const bool refused = Refused(a, r);
    // The service asking everyone to wait is no fault of the item's: the
    // pass's back-off covers it.
    const bool waits = r.rc != kTryLater && failures_.Failed(a.key, item, FailureMark(a), refused, MonotonicMs());
    const std::string why = refused && r.error.empty() ? "refused" : r.error;
    if (refused) {
        errors_.AddLasting(ActionKindName(a.kind), a.key, item, why, TransferSize(a));
        log_.Writef("%s of %s%s was refused: %s; it stays as it is, and is tried again once it changes",
                    ActionKindName(a.kind), item.c_str(), Where(a.kind), why.c_str());
        return true;
    }
    errors_.Add(ActionKindName(a.kind), a.key, item, why, TransferSize(a));
    log_.Writef("%s of %s%s failed: %s", ActionKindName(a.kind), item.c_str(), Where(a.kind), why.c_str());
    if (waits) {
        log_.Writef("%s keeps failing: it is tried again later on its own, the rest goes on", item.c_str());
        return true;
    }
    last_failure_ = r.rc;
    return false;
}

void SyncEngine::LogDone(const Action& a, const ActionResult& r) {
    const std::string item = ItemOf(a);
    const char* p = item.c_str();
    switch (a.kind) {
        case ActionKind::Upload:
            log_.Writef("uploaded %s (%lld bytes)", p, static_cast<long long>(TransferSize(a)));
            return;
        case ActionKind::Download:
            log_.Writef("downloaded %s (%lld bytes)", a.local_target.c_str(),
                        static_cast<long long>(r.remote_now ? r.remote_now->size : TransferSize(a)));
            return;
        case ActionKind::CreateRemoteFolder:
            log_.Writef("created the folder %s on the service", a.remote_target.c_str());
            return;
        case ActionKind::CreateLocalFolder: log_.Writef("created the folder %s", a.local_target.c_str()); return;
        case ActionKind::MoveRemote:
            log_.Writef("moved %s to %s on the service", a.remote ? a.remote->path_display.c_str() : p,
                        a.remote_target.c_str());
            return;
        case ActionKind::MoveLocal: log_.Writef("moved %s to %s", p, a.local_target.c_str()); return;
        case ActionKind::Conflict:
            log_.Writef("%s changed on both sides: the local version is kept as %s", p, a.local_target.c_str());
            return;
        case ActionKind::DeleteRemote: log_.Writef("deleted %s on the service", p); return;
        case ActionKind::DeleteLocal:
            log_.Writef("deleted %s (to the recycle bin where the share keeps one)", p);
            return;
        case ActionKind::Tombstone:
            if (a.tombstone == SyncedNode::Tombstone::LocalDeleted)
                log_.Writef("%s was deleted here; the copy on the service stays (deletions are not carried there)", p);
            else log_.Writef("%s was deleted on the service; the copy here stays (deletions are not carried here)", p);
            return;
        case ActionKind::Forget: log_.Writef("%s is gone on both sides", p); return;
        case ActionKind::RecordSynced:
            // A first agreement is news; a refreshed record (an inode that
            // changed, a rename both sides made) is not.
            if (!a.synced) log_.Writef("%s is the same on both sides", p);
            return;
        case ActionKind::HashLocal: return;
    }
}

void SyncEngine::ReportCollisions(const std::vector<FoldCollision>& collisions) {
    for (const FoldCollision& c : collisions) {
        for (size_t i = 1; i < c.paths.size(); ++i) {
            const std::string& p = c.paths[i];
            errors_.AddLasting("collision", c.key, p, "another name here is the same name to the service", 0);
            if (reported_.insert("fold:" + p).second)
                log_.Writef("left out %s: the service takes it for %s, which is synchronised", p.c_str(),
                            c.paths.front().c_str());
        }
    }
}

}  // namespace sky::sync
