// What a carried-out action means for the synced tree: the record is
// written only after the action succeeded, from what is there now.
#include "names.h"
#include "planner.h"

namespace sky::sync {

namespace {

// Prefers the entry seen after the action to the planned one. The pointer leads into the caller's
// optional and is valid only as long as that is.
template <typename Node>
const Node* Either(const std::optional<Node>& now, const std::optional<Node>& planned) {
    if (now) return &*now;
    return planned ? &*planned : nullptr;
}

SyncedChange Put(const std::string& key, const LocalNode* l, const RemoteNode* r) {
    SyncedChange c;
    // A record speaks for both sides, so with one of them unknown nothing is written.
    if (l && r) c.put.push_back(SyncedFromPair(key, *l, *r));
    return c;
}

SyncedChange Erase(const std::string& key, bool below) {
    SyncedChange c;
    c.erase = key;
    c.erase_below = below;
    return c;
}

SyncedChange Moved(const Action& a, const LocalNode* l, const RemoteNode* r, const std::optional<LocalNode>& local_now,
                   const std::optional<RemoteNode>& remote_now) {
    SyncedChange c;
    // A rekey rather than a new record: the records below the entry must follow it, and what they
    // say of the content must stay.
    Rekey k{a.key, a.to_key, "", ""};
    if (a.kind == ActionKind::MoveRemote) {
        if (!l) return c;
        k.local_path = l->path;
        // The local entry already is at its new place; the service's path is the one it reported,
        // or else the planned target.
        k.remote_path = remote_now ? remote_now->path_display : a.remote_target;
    } else {
        if (!r) return c;
        k.local_path = local_now ? local_now->path : a.local_target;
        k.remote_path = r->path_display;
    }
    c.rekey = std::move(k);
    return c;
}

}  // namespace

// Both entries must be of the same kind; the record takes its kind from the remote one.
SyncedNode SyncedFromPair(const std::string& key, const LocalNode& local, const RemoteNode& remote) {
    SyncedNode s;
    s.key = key;
    s.local_path = local.path;
    s.remote_path = remote.path_display;
    s.kind = remote.kind;
    s.id = remote.id;
    if (remote.kind == NodeKind::File) {
        s.rev = remote.rev;
        // Stays empty when neither side has a hash.
        s.content_hash = remote.content_hash.empty() ? local.content_hash : remote.content_hash;
        // Size and times come from the local file, as later scans are compared with them.
        s.size = local.size;
        s.mtime_ns = local.mtime_ns;
        s.ctime_ns = local.ctime_ns;
    }
    s.inode = local.inode;
    return s;
}

SyncedChange SyncedAfter(const Action& done, const std::optional<LocalNode>& local_now,
                         const std::optional<RemoteNode>& remote_now) {
    const LocalNode* l = Either(local_now, done.local);
    const RemoteNode* r = Either(remote_now, done.remote);
    switch (done.kind) {
        case ActionKind::HashLocal:
        case ActionKind::Conflict:
            // Neither action makes the two sides agree on anything new, so the record stays as it
            // was.
            return {};
        case ActionKind::Upload:
        case ActionKind::CreateRemoteFolder:
            // The remote entry must be the new one, never the one replaced.
            return remote_now ? Put(done.key, l, &*remote_now) : SyncedChange{};
        case ActionKind::Download:
        case ActionKind::CreateLocalFolder:
            // The planned local entry may be the file just replaced, so it cannot stand in here.
            return local_now ? Put(done.key, &*local_now, r) : SyncedChange{};
        case ActionKind::RecordSynced:
            return Put(done.key, l, r);
        case ActionKind::Tombstone: {
            SyncedChange c;
            if (!done.synced) return c;
            // The old record is kept and only marked, so a later change to the remaining copy can
            // still be told from it.
            c.put.push_back(*done.synced);
            c.put.back().tombstone = done.tombstone;
            return c;
        }
        case ActionKind::Forget:
            // Only this key: CoverBelow leaves every Forget below a deleted folder to run by
            // itself.
            return Erase(done.key, false);
        case ActionKind::DeleteLocal:
        case ActionKind::DeleteRemote:
            // One deletion stands for the whole folder, so the records below go with it.
            return Erase(done.key, true);
        case ActionKind::MoveLocal:
        case ActionKind::MoveRemote:
            return Moved(done, l, r, local_now, remote_now);
    }
    return {};
}

}  // namespace sky::sync
