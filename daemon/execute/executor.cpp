// Which part carries out an action, and what the board says about it.
#include "executor.h"

#include <cerrno>

namespace sky::sync {

ActionResult Done() {
    ActionResult r;
    r.outcome = ActionResult::Outcome::Done;
    return r;
}

ActionResult Failed(int rc, std::string error) {
    ActionResult r;
    r.outcome = ActionResult::Outcome::Failed;
    r.rc = rc;
    r.error = std::move(error);
    return r;
}

ActionResult Aborted() {
    ActionResult r;
    r.outcome = ActionResult::Outcome::Aborted;
    return r;
}

ActionResult StaleLocal(const std::string& path) {
    ActionResult r;
    r.outcome = ActionResult::Outcome::Stale;
    r.rescan_local = path;
    return r;
}

ActionResult StaleRemote() {
    ActionResult r;
    r.outcome = ActionResult::Outcome::Stale;
    r.relist = true;
    return r;
}

bool IsTransfer(ActionKind kind) { return kind == ActionKind::Upload || kind == ActionKind::Download; }

bool IsDeletion(ActionKind kind) { return kind == ActionKind::DeleteLocal || kind == ActionKind::DeleteRemote; }

int64_t TransferSize(const Action& a) {
    if (a.kind == ActionKind::Upload && a.local) return a.local->size;
    if (a.kind == ActionKind::Download && a.remote) return a.remote->size;
    return 0;
}

SyncState StateOf(const Action& a) {
    const bool folder = a.node == NodeKind::Folder;
    switch (a.kind) {
        case ActionKind::Upload: return SyncState::Upload;
        case ActionKind::Download: return SyncState::Download;
        case ActionKind::CreateLocalFolder:
        case ActionKind::CreateRemoteFolder: return SyncState::CreateFolder;
        case ActionKind::DeleteLocal:
        case ActionKind::DeleteRemote: return folder ? SyncState::DeleteFolder : SyncState::DeleteFile;
        case ActionKind::HashLocal: return SyncState::Verify;
        case ActionKind::Conflict:
        case ActionKind::MoveLocal:
        case ActionKind::MoveRemote: return SyncState::Update;
        case ActionKind::RecordSynced:
        case ActionKind::Tombstone:
        case ActionKind::Forget: break;
    }
    return SyncState::Check;
}

std::string ItemOf(const Action& a) {
    if (a.local) return a.local->path;
    if (a.remote) return a.remote->path_display;
    if (!a.local_target.empty()) return a.local_target;
    if (!a.remote_target.empty()) return a.remote_target;
    return a.synced ? a.synced->local_path : a.key;
}

ActionResult Execute(const Action& a, ExecContext& ctx) {
    switch (a.kind) {
        case ActionKind::Upload: return ExecuteUpload(a, ctx);
        case ActionKind::Download: return ExecuteDownload(a, ctx);
        case ActionKind::CreateRemoteFolder:
        case ActionKind::MoveRemote:
        case ActionKind::DeleteRemote: return ExecuteRemote(a, ctx);
        case ActionKind::Conflict:
        case ActionKind::CreateLocalFolder:
        case ActionKind::MoveLocal:
        case ActionKind::HashLocal:
        case ActionKind::DeleteLocal: return ExecuteLocal(a, ctx);
        case ActionKind::RecordSynced:
        case ActionKind::Tombstone:
        case ActionKind::Forget:
            // Nothing to do on either side: the record is the whole of it.
            return Done();
    }
    return Failed(-EINVAL, "unknown action");
}

}  // namespace sky::sync
