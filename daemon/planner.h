// The planner: from the three trees and the settings, what to do next.
//
// A pure function: no I/O, no clock. For every key (the service's folded
// form of a path, names.h) it compares the local entry L and the remote
// entry R with the synced record S, the state both sides last agreed on:
//
//   neither changed            nothing (or a refresh of the record)
//   both agree                 record as synced (or forget, both deleted)
//   only L changed             carry it up: upload, create folder, delete
//   only R changed             carry it down: download, create folder, delete
//   both changed, differently  a deletion loses to the change; otherwise
//                              a conflict: keep both
//
// A deletion the settings do not carry leaves a tombstone: the copy left on
// the other side is neither deleted nor brought back until it changes. A
// change the directions hold back stays where it is and is counted in
// Plan::pending. Excluded entries are never transferred, moved or deleted.
//
// One plan is one step, not the whole way: the engine carries out the
// actions, writes what each success means into the synced tree
// (SyncedAfter), observes again and plans again until a plan is empty.
// Work that depends on an earlier step (the content of a folder that is
// moved, an upload into a folder that replaces a file) waits for the next
// plan. Nothing of a plan needs to survive a crash: the next plan is made
// from what is observed.
//
// What the engine must guarantee of its input:
// - The trees are complete and consistent: every entry's parent folder is in
//   the same tree. Excluded entries are in them too (the planner decides
//   exclusions, and keeps a folder that holds one); an entry the planner
//   does not see may be deleted with its folder.
// - The local tree comes from a scan of a sync folder that exists. An empty
//   local tree beside a non-empty synced tree reads as "the user deleted
//   everything", and with delete_remote the plan deletes the whole account:
//   when the sync folder is missing (unmounted disk, renamed folder) the
//   engine must not plan at all.
// - At most one local entry per key: local names that collide under folding
//   are resolved before planning (FindFoldCollisions).
// - LocalNode::content_hash, when set, describes the file as it is now (the
//   scanner clears it when size, mtime or inode change).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "keyed_nodes.h"
#include "tree.h"

namespace sky::sync {

// The user's settings as the planner reads them.
struct PlanSettings {
    bool upload = true;          // local changes are carried to the service
    bool download = true;        // remote changes are carried to the folder
    bool delete_remote = false;  // local deletions delete on the service (needs upload)
    bool delete_local = false;   // remote deletions delete locally (needs download)
    uint64_t size_limit = 0;     // bytes; files larger are excluded; 0 = none
    // Excluded extensions, without the dot, any case ("tmp" excludes a.TMP).
    std::set<std::string> filter_extname;
    std::set<std::string> user_def_extname;
    // Excluded subtrees below the sync folder ("/a/b" or "a/b"), any case.
    std::set<std::string> filter_path;
};

// The three trees, each keyed by FoldKey of its path: views of the trees
// the engine keeps, which stay unchanged while the planner reads them.
struct SyncTrees {
    KeyedNodes<LocalNode> local;
    KeyedNodes<RemoteNode> remote;
    KeyedNodes<SyncedNode> synced;
};

enum class ActionKind : uint8_t {
    // Keep both: rename the local entry at `local` (and all below) aside to
    // local_target, the next free numbered name beside it. That is all; the
    // next plan uploads the copy under its new name and brings the remote
    // version down under the original one, each an ordinary action.
    Conflict,
    CreateLocalFolder,   // mkdir local_target
    CreateRemoteFolder,  // create the folder remote_target
    // A local move: the service's `remote` (and all below) goes to
    // remote_target; `local` is the moved entry where it is now.
    MoveRemote,
    // A remote move: `local` (and all below) is renamed to local_target;
    // `remote` is the moved entry where it is now.
    MoveLocal,
    // Size, mtime or inode differ from the record and the content is not
    // known: hash `local` into the local tree, then plan again.
    HashLocal,
    Upload,        // `local` to remote_target; replaces `remote` (mode update, its rev) when set
    Download,      // `remote` to local_target; replaces `local` when set
    RecordSynced,  // both sides hold the same: write the record from `local` and `remote`
    Tombstone,     // remember a deletion not carried; `tombstone` says which side's
    Forget,        // both sides are gone: drop the record
    DeleteLocal,   // remove `local` (and all below) through the recycle bin
    DeleteRemote,  // delete `remote` (and all below) on the service
};

const char* ActionKindName(ActionKind kind);

// One thing to do. The nodes are the entries as planned: the executor acts
// only if it still finds them so (a local file changed since it was planned
// is never overwritten or removed; an upload that replaces a file commits
// with mode update and the rev of `remote`). For a deletion the other
// side's node is part of it too: absent, it means nothing may be there;
// what appeared there since cancels the deletion. For a move both are: the
// entry to move, and the moved entry where it is now (moved on or changed
// since, the move is no longer the user's). Paths in *_target are exact:
// local ones as they go to disk, remote ones in NFC.
struct Action {
    ActionKind kind = ActionKind::RecordSynced;
    std::string key;     // the entry's key; for moves, where it was
    std::string to_key;  // moves: where it goes (== key for a rename of case only)
    NodeKind node = NodeKind::File;
    std::optional<LocalNode> local;
    std::optional<RemoteNode> remote;
    std::optional<SyncedNode> synced;  // the record acted on, when there is one
    std::string local_target;
    std::string remote_target;
    SyncedNode::Tombstone tombstone = SyncedNode::Tombstone::None;
    // A folder's deletion: SubtreeDigest of what was below it on that side.
    // The executor looks again right before deleting and goes ahead only if
    // it finds the same: what was added or changed inside meanwhile is
    // never deleted with it.
    uint64_t below_digest = 0;
};

// The entries below a folder reduced to one number, fed in key order: the
// key and kind of each, with inode, size and mtime (local) or id and rev
// (remote).
class SubtreeDigest {
public:
    void Add(const std::string& key, const LocalNode& node);
    void Add(const std::string& key, const RemoteNode& node);
    uint64_t Value() const { return value_; }

private:
    void Mix(const void* data, size_t size);
    template <typename T>
    void MixValue(T v) { Mix(&v, sizeof v); }
    void MixText(std::string_view s) {
        Mix(s.data(), s.size());
        MixValue('\0');  // ends the text, so "ab","c" differs from "a","bc"
    }

    uint64_t value_ = 14695981039346656037ull;
};

// Changes held on their side because a direction is off (a conflict needs
// downloads too): what the status reports as pending besides the planned
// actions. A deletion the settings do not carry is no pending change but a
// tombstone.
struct Pending {
    int64_t upload = 0;
    int64_t download = 0;
    int64_t deletion = 0;
};

// Actions in the order they are carried out: conflicts (which free names),
// folder creations parents first, moves, hashing, transfers, records,
// deletions children first.
struct Plan {
    std::vector<Action> actions;
    Pending pending;
    int64_t deferred = 0;  // entries that wait for an action of this plan
};

Plan PlanSync(const SyncTrees& trees, const PlanSettings& settings);

// ---- Applying a result --------------------------------------------------

// A moved subtree: every record whose key lies within from_key goes below
// to_key; the paths of the moved entry become local_path and remote_path.
struct Rekey {
    std::string from_key;
    std::string to_key;
    std::string local_path;
    std::string remote_path;
};

// What a success means for the synced tree, applied in this order: the
// rekey (RekeyRecord on every record within from_key), the erasure, the
// records to write.
struct SyncedChange {
    std::optional<Rekey> rekey;
    std::optional<std::string> erase;  // the record at this key...
    bool erase_below = false;          // ...and every record below it
    std::vector<SyncedNode> put;
};

// The change to write after `done` succeeded. `local_now` and `remote_now`
// are the entries as they are after it. An upload or a remote folder needs
// remote_now (the committed entry), a download or a local folder local_now
// (the file put into place): without it nothing is recorded. Elsewhere the
// action's own node stands for one not given.
SyncedChange SyncedAfter(const Action& done, const std::optional<LocalNode>& local_now,
                         const std::optional<RemoteNode>& remote_now);

// One record of a moved subtree. Its key and paths change; what it says of
// the content (hash, rev, size, inode, mtime) stays, so a change made before
// the move is still carried after it.
SyncedNode RekeyRecord(const SyncedNode& record, const Rekey& rekey);

// The record of two entries that hold the same.
SyncedNode SyncedFromPair(const std::string& key, const LocalNode& local, const RemoteNode& remote);

}  // namespace sky::sync
