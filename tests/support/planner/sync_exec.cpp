// The in-memory executor: what the engine's executor does with each action,
// on the in-memory trees, refusing as the disk or the service would.
#include <type_traits>

#include "names.h"
#include "sync_world.h"

namespace sky::sync::test {

namespace {

// Returns false so that a check can set the reason and leave in one statement.
bool Fail(std::string& why, const std::string& text) {
    why = text;
    return false;
}

// The hash is left out on purpose of the comparison's result: hashing a file does not make a
// planned node stale, while a save or a touch does, since both move mtime on.
bool SameLocal(const LocalEntry& e, const LocalNode& n) {
    return e.path == n.path && e.kind == n.kind && e.inode == n.inode && e.size == n.size && e.mtime_ns == n.mtime_ns;
}

// The path is not compared. A move or a rename in another case keeps id and rev, so the entry
// still counts as the same; callers that depend on the name check it themselves.
bool SameRemote(const RemoteEntry& e, const RemoteNode& n) {
    return e.id == n.id && e.kind == n.kind && e.rev == n.rev;
}

// Conflict belongs here because it renames the local entry; the remote one stays where it is.
bool IsLocalAction(ActionKind k) {
    switch (k) {
        case ActionKind::HashLocal: case ActionKind::Conflict: case ActionKind::CreateLocalFolder:
        case ActionKind::Download: case ActionKind::MoveLocal: case ActionKind::DeleteLocal:
            return true;
        default:
            return false;
    }
}

bool IsRemoteAction(ActionKind k) {
    switch (k) {
        case ActionKind::CreateRemoteFolder: case ActionKind::Upload: case ActionKind::MoveRemote:
        case ActionKind::DeleteRemote:
            return true;
        default:
            return false;
    }
}

// A deletion follows from the other side: it still holds what the plan saw
// there (an entry in the other kind, or nothing).
template <typename Map, typename Node>
bool OtherSideAsPlanned(const Map& m, const std::string& key, const std::optional<Node>& planned) {
    auto it = m.find(key);
    // No planned node means the plan saw nothing at this key, so anything there now is a change.
    if (!planned) return it == m.end();
    if (it == m.end()) return false;
    // Each comparison takes its own entry and node types, so the branch that does not fit Node
    // must be discarded at compile time.
    if constexpr (std::is_same_v<Node, LocalNode>) return SameLocal(it->second, *planned);
    else return SameRemote(it->second, *planned);
}

// What the executor finds below a folder it is about to delete.
template <typename Map>
uint64_t DigestBelow(const Map& m, const std::string& key) {
    SubtreeDigest digest;
    // The slash keeps the range strictly below the folder: for "dir", the prefix "dir/" leaves out
    // "dir" itself and a neighbour such as "dir(1)". Keys with one prefix are adjacent in the map,
    // so the first mismatch ends the walk.
    const std::string prefix = key + "/";
    for (auto it = m.lower_bound(prefix); it != m.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        digest.Add(it->first, NodeOf(it->second));
    return digest.Value();
}

}  // namespace

// The entry must be as planned: nothing is overwritten, removed or moved
// that changed since.
#define EXPECT_LOCAL_AS_PLANNED(a)                                                         \
    do {                                                                                  \
        auto it_ = local.find((a).key);                                                   \
        if (!(a).local || it_ == local.end() || !SameLocal(it_->second, *(a).local))     \
            return Fail(why, "local entry not as planned");                              \
    } while (0)

// The return inside leaves the calling member function, so like its local counterpart this works
// only where a bool is returned and `why` is in scope. The argument is evaluated several times and
// should have no side effects.
#define EXPECT_REMOTE_AS_PLANNED(a)                                                        \
    do {                                                                                  \
        auto it_ = remote.find((a).key);                                                  \
        if (!(a).remote || it_ == remote.end() || !SameRemote(it_->second, *(a).remote)) \
            return Fail(why, "remote entry not as planned");                             \
    } while (0)

// All checks come before the first change, so a refused download leaves the tree as it was. The
// remote entry must still be the planned one, or another content would arrive than the one decided
// on.
bool World::Download(const Action& a, std::string& why, std::optional<LocalNode>& now) {
    auto r = remote.find(a.key);
    if (!a.remote || r == remote.end() || !SameRemote(r->second, *a.remote)) return Fail(why, "remote changed");
    if (FoldKey(a.local_target) != a.key) return Fail(why, "target is another key");
    // A planned local node means replacement, and then the file must be unchanged and spelled
    // exactly like the target. Without one the key must be free, so a file created since the plan
    // is not overwritten.
    if (a.local) {
        EXPECT_LOCAL_AS_PLANNED(a);
        if (local[a.key].path != a.local_target) return Fail(why, "replaces another name");
    } else if (local.count(a.key)) {
        return Fail(why, "local name taken");
    }
    if (!LocalFolderAt(std::string(ParentPath(a.local_target)))) return Fail(why, "no local folder for it");
    // The file gets a new inode and mtime, as a newly written one does. It counts as hashed at
    // once, because its content is known from the remote entry.
    LocalEntry e{a.local_target, NodeKind::File, next_inode_++, r->second.size, clock_++, r->second.token, true};
    local[a.key] = e;
    // The plan could not know the new inode and mtime, so they are handed back for the record.
    now = NodeOf(e);
    return true;
}

// Handles both a new file and an update of an existing one; a.remote tells which.
bool World::Upload(const Action& a, std::string& why, std::optional<RemoteNode>& now) {
    EXPECT_LOCAL_AS_PLANNED(a);
    const LocalEntry& l = local[a.key];
    if (l.kind != NodeKind::File) return Fail(why, "not a file");
    if (FoldKey(a.remote_target) != a.key || NfcPath(a.remote_target) != a.remote_target)
        return Fail(why, "target is another key or not NFC");
    auto r = remote.find(a.key);
    // The planned rev must still be current, so a remote change made since the plan is not
    // overwritten. The update keeps the entry's id and path and gives it another rev.
    if (a.remote) {  // mode update with the base rev
        if (r == remote.end() || r->second.kind != NodeKind::File || r->second.rev != a.remote->rev)
            return Fail(why, "rev changed: would overwrite");
        // The service keeps the name it has: a commit under another form
        // of it is not the file asked for.
        if (r->second.path != a.remote_target) return Fail(why, "the service has it under another name");
        r->second.token = l.token, r->second.size = l.size, r->second.rev = NewRev();
    } else {
        if (r != remote.end()) return Fail(why, "remote name taken");
        // The parent is looked up by key, so its spelling on the remote side does not matter,
        // unlike in the local checks.
        if (!RemoteFolderAt(std::string(ParentPath(a.key)))) return Fail(why, "no remote folder for it");
        r = remote.emplace(a.key, RemoteEntry{a.remote_target, NodeKind::File, NewId(), NewRev(), l.token, l.size})
                .first;
    }
    now = NodeOf(r->second);
    return true;
}

// `now` is filled by the actions that create, download or move an entry. Hashing, setting aside
// and deleting leave it empty.
bool World::ApplyLocal(const Action& a, std::string& why, std::optional<LocalNode>& now) {
    switch (a.kind) {
        case ActionKind::HashLocal:
            EXPECT_LOCAL_AS_PLANNED(a);
            // The token was there all along; from now on NodeOf shows it as the content hash, so
            // the next plan can compare it.
            local[a.key].hashed = true;
            return true;
        case ActionKind::Conflict:
            EXPECT_LOCAL_AS_PLANNED(a);
            if (FoldKey(a.local_target) != a.to_key || ParentPath(a.to_key) != ParentPath(a.key))
                return Fail(why, "aside name is not beside it");
            // The name must be free on both sides, or the file set aside would run into another
            // entry under the same key.
            if (local.count(a.to_key) || remote.count(a.to_key)) return Fail(why, "aside name taken");
            return MoveLocalTree(a.key, a.local_target, why);
        case ActionKind::CreateLocalFolder: {
            if (FoldKey(a.local_target) != a.key || local.count(a.key)) return Fail(why, "local name taken");
            if (!LocalFolderAt(std::string(ParentPath(a.local_target)))) return Fail(why, "no local folder for it");
            LocalEntry e{a.local_target, NodeKind::Folder, next_inode_++, 0, clock_++, "", false};
            local[a.key] = e;
            now = NodeOf(e);
            return true;
        }
        case ActionKind::Download:
            return Download(a, why, now);
        case ActionKind::MoveLocal: {
            EXPECT_LOCAL_AS_PLANNED(a);
            // A local move follows one already made remotely, so a.remote is looked for at the
            // destination key, not at the source.
            if (!OtherSideAsPlanned(remote, a.to_key, a.remote)) return Fail(why, "the moved entry changed since planned");
            if (FoldKey(a.local_target) != a.to_key) return Fail(why, "target is another key");
            // For a rename in case only, such as "Dir" to "dir", both keys are equal and the count
            // would find the entry itself, so that case is let through.
            if (a.to_key != a.key && local.count(a.to_key)) return Fail(why, "local name taken");
            if (!LocalFolderAt(std::string(ParentPath(a.local_target)))) return Fail(why, "no local folder for it");
            MoveLocalTree(a.key, a.local_target, why);
            now = NodeOf(local[a.to_key]);
            return true;
        }
        case ActionKind::DeleteLocal:
            EXPECT_LOCAL_AS_PLANNED(a);
            if (!OtherSideAsPlanned(remote, a.key, a.remote)) return Fail(why, "the service changed since planned");
            // The check of the folder's own entry cannot show this, because writing a file inside
            // leaves the folder's inode and mtime as they were. The digest catches what was added,
            // removed or changed below.
            if (a.node == NodeKind::Folder && DigestBelow(local, a.key) != a.below_digest)
                return Fail(why, "changed inside since planned");
            LocalRemove(a.local->path);
            return true;
        default:
            return Fail(why, "not a local action");
    }
}

bool World::ApplyRemote(const Action& a, std::string& why, std::optional<RemoteNode>& now) {
    switch (a.kind) {
        case ActionKind::CreateRemoteFolder: {
            if (FoldKey(a.remote_target) != a.key || remote.count(a.key)) return Fail(why, "remote name taken");
            if (!RemoteFolderAt(std::string(ParentPath(a.key)))) return Fail(why, "no remote folder for it");
            RemoteEntry e{a.remote_target, NodeKind::Folder, NewId(), "", "", 0};
            remote[a.key] = e;
            now = NodeOf(e);
            return true;
        }
        case ActionKind::Upload:
            return Upload(a, why, now);
        case ActionKind::MoveRemote: {
            EXPECT_REMOTE_AS_PLANNED(a);
            // Mirrors the local move: the local entry has already moved, so it is expected at the
            // destination key.
            if (!OtherSideAsPlanned(local, a.to_key, a.local)) return Fail(why, "the moved entry changed since planned");
            if (FoldKey(a.remote_target) != a.to_key) return Fail(why, "target is another key");
            if (a.to_key != a.key && remote.count(a.to_key)) return Fail(why, "remote name taken");
            if (!RemoteFolderAt(std::string(ParentPath(a.to_key)))) return Fail(why, "no remote folder for it");
            MoveRemoteTree(a.key, a.remote_target, why);
            now = NodeOf(remote[a.to_key]);
            return true;
        }
        case ActionKind::DeleteRemote:
            EXPECT_REMOTE_AS_PLANNED(a);
            if (!OtherSideAsPlanned(local, a.key, a.local)) return Fail(why, "the folder changed since planned");
            if (a.node == NodeKind::Folder && DigestBelow(remote, a.key) != a.below_digest)
                return Fail(why, "changed inside since planned");
            RemoteRemove(a.remote->path_display);
            return true;
        default:
            return Fail(why, "not a remote action");
    }
}

// Runs the action on its side, with checks against the current trees, then updates the records.
// RecordSynced touches neither tree but needs both entries unchanged. A kind in none of these
// groups counts as done and goes straight to the records.
bool World::Apply(const Action& a, std::string& why) {
    std::optional<LocalNode> local_now;
    std::optional<RemoteNode> remote_now;
    bool ok = true;
    if (IsLocalAction(a.kind)) ok = ApplyLocal(a, why, local_now);
    else if (IsRemoteAction(a.kind)) ok = ApplyRemote(a, why, remote_now);
    else if (a.kind == ActionKind::RecordSynced) {
        auto l = local.find(a.key);
        auto r = remote.find(a.key);
        if (!a.local || !a.remote || l == local.end() || r == remote.end() || !SameLocal(l->second, *a.local) ||
            !SameRemote(r->second, *a.remote))
            ok = Fail(why, "entries not as planned");
    }
    // Only after success: a refused action leaves the records alone, so the next plan still sees
    // the difference.
    if (ok) ApplySynced(SyncedAfter(a, local_now, remote_now));
    return ok;
}

// The order is rekey, erase, put.
void World::ApplySynced(const SyncedChange& c) {
    if (c.rekey) {
        // The records are collected first and put back after the pass, so the map does not gain
        // entries while it is being walked.
        std::vector<SyncedNode> moved;
        for (auto it = synced.begin(); it != synced.end();) {
            if (!IsWithin(it->first, c.rekey->from_key)) {
                ++it;
                continue;
            }
            moved.push_back(RekeyRecord(it->second, *c.rekey));
            it = synced.erase(it);
        }
        for (SyncedNode& s : moved) synced[s.key] = std::move(s);
    }
    if (c.erase) {
        for (auto it = synced.begin(); it != synced.end();) {
            // With erase_below the folder's records go together with its own; otherwise just the
            // one record goes.
            bool gone = c.erase_below ? IsWithin(it->first, *c.erase) : it->first == *c.erase;
            it = gone ? synced.erase(it) : std::next(it);
        }
    }
    // Last, so that a key both erased and put ends up with the new record.
    for (const SyncedNode& s : c.put) synced[s.key] = s;
}

Plan World::Step(const PlanSettings& settings, ExecLog& log) {
    // The temporary trees live until the end of this statement, so the view stays valid for the
    // whole call to PlanSync.
    Plan plan = PlanSync(Trees().View(), settings);
    // A failure does not stop the run. Later actions that relied on the failed one meet their own
    // checks, and each refusal is logged with its reason.
    for (const Action& a : plan.actions) {
        std::string why;
        if (Apply(a, why)) ++log.done[a.kind];
        else log.failures.push_back(Describe(a) + ": " + why);
    }
    return plan;
}

}  // namespace sky::sync::test
