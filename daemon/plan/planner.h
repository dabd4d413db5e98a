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
// A guard on mass deletions: a plan that would carry more deletions across
// than PlanSettings::delete_guard allows (a folder counting by the files
// below it) carries none of them; they are Plan::held, each neither deleted
// nor brought back, while everything else goes on. A deletion the user
// confirmed is let through as long as it is exactly what was held.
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
//   scanner clears it when size, mtime, ctime or inode change).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "action.h"
#include "keyed_nodes.h"
#include "subtree_digest.h"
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
    // Deletions one plan carries at most: kDeleteGuardDefault for 1,000 or
    // a quarter of the synced files, whichever is fewer (never fewer than
    // ten); 0 for no guard.
    int64_t delete_guard = 0;
    // Deletions the user let through after the guard held them.
    ConfirmedDeletions confirmed;
};

Plan PlanSync(const SyncTrees& trees, const PlanSettings& settings);

// ---- Applying a result --------------------------------------------------

// The change to write after `done` succeeded. `local_now` and `remote_now`
// are the entries as they are after it. An upload or a remote folder needs
// remote_now (the committed entry), a download or a local folder local_now
// (the file put into place): without it nothing is recorded. Elsewhere the
// action's own node stands for one not given.
SyncedChange SyncedAfter(const Action& done, const std::optional<LocalNode>& local_now,
                         const std::optional<RemoteNode>& remote_now);

// The record of two entries that hold the same.
SyncedNode SyncedFromPair(const std::string& key, const LocalNode& local, const RemoteNode& remote);

}  // namespace sky::sync
