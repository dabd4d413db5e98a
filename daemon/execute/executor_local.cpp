// The actions on the sync folder: moving a clash aside, creating folders,
// renames, hashing, and deletions through the recycle bin. Each looks first
// that the entry is still the one planned.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "content_hash.h"
#include "executor.h"
#include "local_ops.h"
#include "localfsm.h"

namespace sky::sync {

namespace {

// Takes the code with either sign, so -2 and 2 give the same text.
std::string ErrText(int rc) { return strerror(rc < 0 ? -rc : rc); }

// The planned entry, checked on disk: 0 when it is still as planned.
int Unchanged(const Action& a, ExecContext& ctx) {
    struct stat st;
    // The status is of the entry itself, not of what a link there points to. A link put in the
    // place of a planned file therefore counts as a change.
    int rc = StatInTree(ctx.root, a.local->path, st);
    if (rc != 0) return rc;
    return AsPlanned(*a.local, st) ? 0 : -ESTALE;
}

// Shared by conflicts and plain moves, which differ only in how the target was chosen.
ActionResult Moved(const Action& a, ExecContext& ctx, const std::string& to) {
    if (!a.local) return Failed(-EINVAL, "nothing to move");
    int rc = Unchanged(a, ctx);
    if (rc != 0) return StaleLocal(a.local->path);
    rc = RenameInTree(ctx.root, a.local->path, to);
    // Either something already holds the target name, or one end of the move is gone. Both mean
    // the plan is out of date, so neither is reported as a failure.
    if (rc == -EEXIST || rc == -ENOENT) return StaleLocal(to);
    if (rc != 0) return Failed(rc, ErrText(rc));
    ActionResult r = Done();
    r.seen.local_move = LocalMove{a.local->path, to};
    LocalNode now = *a.local;
    now.path = to;
    r.local_now = now;
    return r;
}

ActionResult CreateFolder(const Action& a, ExecContext& ctx) {
    int rc = MakeFolderInTree(ctx.root, a.local_target);
    // A folder already at the target counts as success in MakeFolderInTree, so this is an entry of
    // another kind in the way.
    if (rc == -EEXIST) return StaleLocal(a.local_target);
    if (rc != 0) return Failed(rc, ErrText(rc));
    struct stat st;
    rc = StatInTree(ctx.root, a.local_target, st);
    if (rc != 0) return Failed(rc, ErrText(rc));
    ActionResult r = Done();
    r.local_now = NodeOfStat(a.local_target, st);
    r.seen.local_put.push_back(*r.local_now);
    return r;
}

ActionResult Hash(const Action& a, ExecContext& ctx) {
    if (!a.local) return Failed(-EINVAL, "nothing to hash");
    UniqueFd parent;
    std::string name;
    int rc = OpenParent(ctx.root, a.local->path, parent, name);
    // If the parent could not be opened, fd stays invalid and the check below reports the path as
    // stale. O_NONBLOCK keeps a FIFO under this name from blocking the open.
    UniqueFd fd(rc == 0 ? openat(parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1);
    struct stat before, after;
    if (!fd.valid() || fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode)) return StaleLocal(a.local->path);
    std::string hex;
    rc = ContentHashOfFd(fd.get(), hex, nullptr, &ctx.stop);
    if (rc != 0) return Failed(rc, ErrText(rc));
    // Size, mtime and ctime must all match across the read. The ctime also shows a write whose
    // mtime was set back afterwards.
    if (fstat(fd.get(), &after) != 0 || after.st_size != before.st_size || MtimeNs(after) != MtimeNs(before) ||
        CtimeNs(after) != CtimeNs(before)) {
        // Still being written: its content is not known yet.
        ActionResult r;
        r.outcome = ActionResult::Outcome::Later;
        r.later_at = ctx.now + LocalFSM::IS_EVENT_TIME_UP + 1;
        return r;
    }
    ActionResult r = Done();
    // Built from the status taken after the read, not from the plan, so the hash is recorded with
    // the size and times it belongs to.
    LocalNode node = NodeOfStat(a.local->path, after);
    node.content_hash = std::move(hex);
    r.local_now = node;
    r.seen.local_put.push_back(std::move(node));
    return r;
}

ActionResult Delete(const Action& a, ExecContext& ctx) {
    if (!a.local) return Failed(-EINVAL, "nothing to delete");
    if (Unchanged(a, ctx) != 0) return StaleLocal(a.local->path);
    // The service may hold something at this key again since the plan.
    if (!ctx.remote_by_key || !RemoteAsPlanned(*ctx.remote_by_key, a.key, a.remote)) return StaleRemote();
    uint64_t digest = 0;
    // A folder matches the plan by its inode alone, which says nothing of its contents. The digest
    // covers what lies below, and a failed rescan counts as a mismatch, so nothing is removed on a
    // guess.
    if (a.local->kind == NodeKind::Folder &&
        (!LocalDigestBelow(ctx.root, a.local->path, digest) || digest != a.below_digest))
        return StaleLocal(a.local->path);
    std::string err;
    int rc = ctx.local.Remove(a.local->path.c_str(), err);
    // The file stays either way; the service may still take it.
    if (rc == LocalFSM::REMOVE_ABORTED) return Aborted();
    // The remover's own message is preferred, with the errno text as fallback.
    if (rc != 0) return Failed(rc, err.empty() ? ErrText(rc) : err);
    ActionResult r = Done();
    r.seen.local_gone.push_back(a.local->path);
    return r;
}

}  // namespace

ActionResult ExecuteLocal(const Action& a, ExecContext& ctx) {
    switch (a.kind) {
        case ActionKind::Conflict: return Moved(a, ctx, a.local_target);
        case ActionKind::MoveLocal: return Moved(a, ctx, a.local_target);
        case ActionKind::CreateLocalFolder: return CreateFolder(a, ctx);
        case ActionKind::HashLocal: return Hash(a, ctx);
        case ActionKind::DeleteLocal: return Delete(a, ctx);
        default: break;
    }
    return Failed(-EINVAL, "not an action on the folder");
}

}  // namespace sky::sync
