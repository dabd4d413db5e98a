// What the planner hands the engine and what a success means for the
// synced tree: the records the planner, the executor, the store and the
// engine share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "held_deletions.h"
#include "keyed_nodes.h"
#include "tree.h"

namespace sky::sync {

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
    // What the guard on mass deletions holds back: none of it is in
    // `actions`. And the confirmed deletions this plan lets through.
    HeldDeletions held;
    ConfirmedDeletions released;
};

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

// One record of a moved subtree. Its key and paths change; what it says of
// the content (hash, rev, size, inode, mtime) stays, so a change made before
// the move is still carried after it.
SyncedNode RekeyRecord(const SyncedNode& record, const Rekey& rekey);

}  // namespace sky::sync
