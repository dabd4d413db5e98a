// The actions on the service that move no content: folders, moves (one
// request however much lies below) and deletions.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "dropbox_api_v2.h"
#include "errors.h"
#include "executor.h"
#include "local_ops.h"

namespace sky::sync {

namespace {

const int kRemoteGone = -ENOENT;
const int kInTheWay = -EEXIST;
const int kNotAFolder = -ENOTDIR;

// The folder at `path` as the service holds it, when one is already there.
ActionResult ExistingFolder(const std::string& path, ExecContext& ctx) {
    std::unique_ptr<DropboxFile> entry;
    if (ctx.remote.GetFileInfo(path.c_str(), entry) != 0 || !entry) return Failed(-1, "cannot look at " + path);
    if (entry->type != DropboxFile::Type_Folder) return StaleRemote();
    ActionResult r = Done();
    r.remote_now = RemoteNodeOf(*entry);
    r.seen.remote_put.push_back(*r.remote_now);
    return r;
}

ActionResult CreateFolder(const Action& a, ExecContext& ctx) {
    std::unique_ptr<DropboxFile> entry;
    std::string err;
    const int rc = ctx.remote.CreateFolder(a.remote_target.c_str(), &entry, err);
    if (rc == 0 && entry) {
        ActionResult r = Done();
        r.remote_now = RemoteNodeOf(*entry);
        r.seen.remote_put.push_back(*r.remote_now);
        return r;
    }
    switch (rc) {
        case kInTheWay: return ExistingFolder(a.remote_target, ctx);  // a folder is there already
        case kNotAFolder: return StaleRemote();
        case -1:
        case dbx::kTokenRefused:
        case dbx::kNameRefused: return Failed(rc, err);
        default: return Failed(-EINVAL, err);
    }
}

ActionResult Move(const Action& a, ExecContext& ctx) {
    if (!a.remote) return Failed(-EINVAL, "nothing to move");
    std::unique_ptr<DropboxFile> entry;
    std::string err;
    int rc = ctx.remote.Move(a.remote->path_lower.c_str(), a.remote_target.c_str(), &entry, err);
    if (rc == kRemoteGone || rc == kInTheWay) return StaleRemote();
    if (rc != 0 || !entry) return Failed(rc ? rc : -1, err);
    ActionResult r = Done();
    r.remote_now = RemoteNodeOf(*entry);
    r.seen.remote_move = RemoteMove{a.remote->path_lower, r.remote_now->path_lower, r.remote_now->path_display};
    // The moved entry as the answer has it (a folder's id and name, a file's rev).
    r.seen.remote_put.push_back(*r.remote_now);
    return r;
}

// Nothing is at the key in the sync folder, or what the plan saw there.
bool LocalAsPlanned(const Action& a, ExecContext& ctx) {
    struct stat st;
    if (a.local) return StatInTree(ctx.root, a.local->path, st) == 0 && AsPlanned(*a.local, st);
    for (const std::string* path : {a.synced ? &a.synced->local_path : nullptr, &a.remote->path_display})
        if (path && !path->empty() && StatInTree(ctx.root, *path, st) != -ENOENT) return false;
    return true;
}

ActionResult Delete(const Action& a, ExecContext& ctx) {
    if (!a.remote) return Failed(-EINVAL, "nothing to delete");
    if (!ctx.remote_by_key || !RemoteAsPlanned(*ctx.remote_by_key, a.key, a.remote)) return StaleRemote();
    if (a.node == NodeKind::Folder && RemoteDigestBelow(*ctx.remote_by_key, a.key) != a.below_digest)
        return StaleRemote();
    if (!LocalAsPlanned(a, ctx)) return StaleLocal(a.local ? a.local->path : a.remote->path_display);
    std::string err;
    if (int rc = ctx.remote.Remove(a.remote->path_lower.c_str(), err); rc != 0)
        return Failed(rc, err.empty() ? "the service refused the deletion" : err);
    ActionResult r = Done();
    r.seen.remote_gone.push_back(a.remote->path_lower);
    return r;
}

}  // namespace

ActionResult ExecuteRemote(const Action& a, ExecContext& ctx) {
    switch (a.kind) {
        case ActionKind::CreateRemoteFolder: return CreateFolder(a, ctx);
        case ActionKind::MoveRemote: return Move(a, ctx);
        case ActionKind::DeleteRemote: return Delete(a, ctx);
        default: break;
    }
    return Failed(-EINVAL, "not an action on the service");
}

}  // namespace sky::sync
