// The three trees in memory and in the index, kept alike: whatever the
// engine learns (a scan, a listing, the outcome of an action) changes both,
// the index in one batch per step, so a crash leaves the last whole step.
// Only observations are kept, never what to do.
//
// One thread (the engine's) uses a store.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "action.h"
#include "index.h"
#include "names.h"
#include "observed.h"
#include "remote_delta.h"
#include "tree.h"

namespace sky::sync {

// The key the planner and the index give a remote entry.
inline std::string RemoteKey(const RemoteNode& node) { return FoldKey(node.path_lower); }

class TreeStore {
public:
    explicit TreeStore(Index& index) : index_(index) {}

    // Everything as the index holds it. 0 or the index's failure.
    int Load();

    LocalTree& local() { return local_; }
    const LocalTree& local() const { return local_; }
    RemoteTree& remote() { return remote_; }
    const SyncedTree& synced() const { return synced_; }
    const std::string& cursor() const { return cursor_; }

    // After a scan: writes the nodes at the paths it touched as the local
    // tree now holds them (LocalScanResult::touched).
    int StoreLocal(const std::vector<std::string>& touched);
    // After a full listing (the remote tree replaced) or a continuation.
    int StoreListing(const std::string& cursor);
    int StoreDelta(const RemoteDelta& delta, const std::string& cursor);
    // After an action succeeded: what it changed, and what it means for
    // the synced tree, in one batch.
    int Commit(const Observed& seen, const SyncedChange& change);
    // The sync folder is another one now: what both sides agreed on for
    // the old one no longer holds (tombstones included), so the next plan
    // merges the two sides as on a first sync, deleting nothing.
    int ForgetSynced();

    // The remote entries at and below the keys of the plan's deletions, by
    // key, as they are now: what the deletions' last checks compare with.
    std::map<std::string, RemoteNode> RemoteByKey(const Plan& plan) const;

    // The trees as the planner takes them: views, valid until the store
    // changes. Local names that fold to one key: one of each group is kept
    // (the one the synced record names, else the first), the others are
    // left out with what lies below them; `collisions` lists the groups,
    // the one kept first.
    SyncTrees PlannerTrees(std::vector<FoldCollision>& collisions) const;

private:
    std::vector<std::string> FoldedAway(const KeyedNodes<LocalNode>& local,
                                        std::vector<FoldCollision>& collisions) const;
    void ApplyLocal(const Observed& seen);
    void ApplyRemote(const Observed& seen);
    void ApplySynced(const SyncedChange& change);
    int WriteLocal(const Observed& seen);
    int WriteRemote(const Observed& seen);
    int WriteSynced(const SyncedChange& change);
    void MoveLocalSubtree(const LocalMove& move);
    void MoveRemoteSubtree(const RemoteMove& move);

    Index& index_;
    LocalTree local_;
    RemoteTree remote_;
    SyncedTree synced_;
    std::string cursor_;
};

}  // namespace sky::sync
