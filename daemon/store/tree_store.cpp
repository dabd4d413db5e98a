/*
 * Keeps the local, remote and synced trees in memory and carries their changes to the index. Load
 * fills the trees from the index. After that the Store methods write changes the caller has
 * already made to the trees, while Commit takes the outcome of an action, applies it to the trees
 * and then writes the rows in one batch. PlannerTrees lends the planner a view of the three trees
 * by folded key, so they must not change while that view is in use.
 */
#include "tree_store.h"

#include <algorithm>
#include <set>

namespace sky::sync {

namespace {

LocalTree::const_iterator SubtreeBegin(const LocalTree& tree, std::string_view top) {
    return top == "/" ? tree.begin() : tree.lower_bound(top);
}

// The records of the synced tree within `key`: every key with it as prefix
// lies in one run of the map, and IsWithin picks the subtree from it.
template <typename F>
void ForWithin(SyncedTree& synced, const std::string& key, F f) {
    for (auto it = synced.lower_bound(key); it != synced.end() && it->key.compare(0, key.size(), key) == 0;) {
        // The next position is taken first because f may erase the record at `it`.
        auto next = std::next(it);
        // For "/a" the run of keys can hold "/a", "/a.txt" and "/a/b"; the second shares the
        // prefix but is not inside the folder.
        if (IsWithin(it->key, key)) f(it);
        it = next;
    }
}

// The record in place of the one at its key, if any.
void PutRecord(SyncedTree& synced, SyncedNode node) {
    auto at = synced.find(node.key);
    // The old record is erased because insert would keep it and drop the new one. The position
    // after it, or end(), then serves as the hint.
    if (at != synced.end()) at = synced.erase(at);
    synced.insert(at, std::move(node));
}

}  // namespace

// The trees are emptied first, so a second Load does not mix old nodes with new ones. The first
// failed read skips the rest and leaves the trees partly filled, so they are usable only when this
// returns 0.
int TreeStore::Load() {
    local_.clear();
    remote_.clear();
    synced_.clear();
    int rc = index_.ForEachLocal([&](LocalRow& row) { local_.insert(local_.end(), std::move(row.node)); });
    if (rc == 0) rc = index_.ForEachRemote([&](RemoteRow& row) { remote_.insert(std::move(row.node)); });
    if (rc == 0) rc = index_.ForEachSynced([&](SyncedNode& node) { synced_.insert(synced_.end(), std::move(node)); });
    if (rc == 0) rc = index_.GetCursor(cursor_);
    return rc;
}

// local_ decides what happens to each touched path: one it still has is written, one it lacks is
// deleted. The caller must therefore update local_ before calling this.
int TreeStore::StoreLocal(const std::vector<std::string>& touched) {
    IndexBatch batch(index_);
    for (const std::string& path : touched) {
        auto now = local_.find(path);
        if (now == local_.end()) index_.DeleteLocal(path);
        else index_.PutLocal(LocalRow{FoldKey(path), *now});
    }
    return batch.Commit();
}

// Rewrites the whole remote table from remote_, which must already hold the complete listing. The
// cursor goes into the same batch as the rows it belongs to.
int TreeStore::StoreListing(const std::string& cursor) {
    IndexBatch batch(index_);
    index_.ClearRemote();
    for (const RemoteNode& node : remote_) index_.PutRemote(RemoteRow{RemoteKey(node), node});
    index_.SetCursor(cursor);
    cursor_ = cursor;
    return batch.Commit();
}

int TreeStore::StoreDelta(const RemoteDelta& delta, const std::string& cursor) {
    IndexBatch batch(index_);
    // Removals come before upserts, so a key that is in both lists ends up stored.
    for (const std::string& lower : delta.removed) index_.DeleteRemote(FoldKey(lower));
    for (const RemoteNode& node : delta.upserted) index_.PutRemote(RemoteRow{RemoteKey(node), node});
    index_.SetCursor(cursor);
    cursor_ = cursor;
    return batch.Commit();
}

// ---- the outcome of an action ---------------------------------------------

void TreeStore::MoveLocalSubtree(const LocalMove& move) {
    const size_t depth = Depth(move.from);
    // The path decides a node's place in the tree, so it cannot be changed where it stands. The
    // nodes are taken out, renamed and put back only after the walk, which could otherwise meet
    // them again under their new paths.
    std::vector<LocalNode> moved;
    for (auto it = SubtreeBegin(local_, move.from); it != local_.end() && InSubtree(it->path, move.from);) {
        LocalNode node = *it;
        node.path = Rerooted(node.path, depth, move.to);
        moved.push_back(std::move(node));
        it = local_.erase(it);
    }
    for (LocalNode& node : moved) local_.insert(std::move(node));
}

void TreeStore::MoveRemoteSubtree(const RemoteMove& move) {
    const size_t depth = Depth(move.from_lower);
    std::vector<RemoteNode> moved;
    for (auto it = remote_.lower_bound(move.from_lower);
         it != remote_.end() && InSubtree(it->path_lower, move.from_lower);) {
        RemoteNode node = *it;
        node.path_lower = Rerooted(node.path_lower, depth, move.to_lower);
        // The depth counted on the lower-case path serves the display path too, as both have the
        // same number of components.
        node.path_display = Rerooted(node.path_display, depth, move.to_display);
        moved.push_back(std::move(node));
        it = remote_.erase(it);
    }
    for (RemoteNode& node : moved) ApplyUpsert(remote_, std::move(node), nullptr);
}

// The order is move, gone, put: a node put at or below a path that is gone survives, and gone
// paths are looked up in the tree as it stands after the move. WriteLocal repeats the same order
// on the rows.
void TreeStore::ApplyLocal(const Observed& seen) {
    if (seen.local_move) MoveLocalSubtree(*seen.local_move);
    for (const std::string& path : seen.local_gone) {
        auto it = SubtreeBegin(local_, path);
        while (it != local_.end() && InSubtree(it->path, path)) it = local_.erase(it);
    }
    for (const LocalNode& node : seen.local_put) {
        auto it = local_.find(node.path);
        if (it != local_.end()) it = local_.erase(it);
        local_.insert(it, node);
    }
}

void TreeStore::ApplyRemote(const Observed& seen) {
    if (seen.remote_move) MoveRemoteSubtree(*seen.remote_move);
    for (const std::string& lower : seen.remote_gone) ApplyDeletion(remote_, lower, nullptr);
    for (const RemoteNode& node : seen.remote_put) ApplyUpsert(remote_, node, nullptr);
}

// Rekeying comes first, then erasing, then the puts, so a record put at an erased key stays.
// WriteSynced must keep to this order as well.
void TreeStore::ApplySynced(const SyncedChange& change) {
    if (change.rekey) {
        // The moved records are held back until the walk is over. Put in at once, one whose new
        // key lies within from_key could be visited and rekeyed a second time.
        std::vector<SyncedNode> moved;
        ForWithin(synced_, change.rekey->from_key, [&](auto it) {
            moved.push_back(RekeyRecord(*it, *change.rekey));
            synced_.erase(it);
        });
        for (SyncedNode& s : moved) PutRecord(synced_, std::move(s));
    }
    if (change.erase) {
        if (change.erase_below) ForWithin(synced_, *change.erase, [&](auto it) { synced_.erase(it); });
        else if (auto at = synced_.find(*change.erase); at != synced_.end()) synced_.erase(at);
    }
    for (const SyncedNode& s : change.put) PutRecord(synced_, s);
}

// Needs ApplyLocal to have run: the moved nodes are read from local_ under their new paths, not
// from `seen`.
int TreeStore::WriteLocal(const Observed& seen) {
    if (seen.local_move) {
        index_.DeleteLocalSubtree(seen.local_move->from);
        for (auto it = SubtreeBegin(local_, seen.local_move->to);
             it != local_.end() && InSubtree(it->path, seen.local_move->to); ++it)
            index_.PutLocal(LocalRow{FoldKey(it->path), *it});
    }
    for (const std::string& path : seen.local_gone) index_.DeleteLocalSubtree(path);
    for (const LocalNode& node : seen.local_put) index_.PutLocal(LocalRow{FoldKey(node.path), node});
    return 0;
}

int TreeStore::WriteRemote(const Observed& seen) {
    if (seen.remote_move) {
        // Rows go by folded key, while remote_ is walked by path_lower, hence FoldKey here and the
        // plain path below. The old rows are deleted before the new ones are written, because a
        // rename that changes only capitals can fold to the same key and would otherwise delete
        // what it had just stored.
        index_.DeleteRemoteSubtree(FoldKey(seen.remote_move->from_lower));
        const std::string& to = seen.remote_move->to_lower;
        for (auto it = remote_.lower_bound(to); it != remote_.end() && InSubtree(it->path_lower, to); ++it)
            index_.PutRemote(RemoteRow{RemoteKey(*it), *it});
    }
    for (const std::string& lower : seen.remote_gone) index_.DeleteRemoteSubtree(FoldKey(lower));
    for (const RemoteNode& node : seen.remote_put) index_.PutRemote(RemoteRow{RemoteKey(node), node});
    return 0;
}

int TreeStore::WriteSynced(const SyncedChange& change) {
    if (change.rekey) {
        // Deleting first matters here too, since from_key and to_key may overlap.
        index_.DeleteSyncedSubtree(change.rekey->from_key);
        const std::string& to = change.rekey->to_key;
        for (auto it = synced_.lower_bound(to); it != synced_.end() && it->key.compare(0, to.size(), to) == 0; ++it)
            if (IsWithin(it->key, to)) index_.PutSynced(*it);
    }
    if (change.erase) {
        if (change.erase_below) index_.DeleteSyncedSubtree(*change.erase);
        else index_.DeleteSynced(*change.erase);
    }
    for (const SyncedNode& s : change.put) index_.PutSynced(s);
    return 0;
}

int TreeStore::Commit(const Observed& seen, const SyncedChange& change) {
    // Memory first: the action has happened whatever the index says; should
    // the batch fail, the next start observes again what is there.
    ApplyLocal(seen);
    ApplyRemote(seen);
    ApplySynced(change);
    // The batch starts only after all three trees are changed, as the Write methods read moved
    // subtrees back from them.
    IndexBatch batch(index_);
    WriteLocal(seen);
    WriteRemote(seen);
    WriteSynced(change);
    return batch.Commit();
}

int TreeStore::ForgetSynced() {
    synced_.clear();
    return index_.ClearSynced();
}

// ---- the planner's view ------------------------------------------------------

namespace {

// A key lent by the node's own member when it is the same, else by the
// synced record at it (a name with capitals folds to another text, and a
// tree of such names would hold every key twice), else a copy.
template <typename Node>
void AddKeyed(KeyedNodes<Node>& view, const std::string& member, const Node& node, const SyncedTree& synced) {
    std::string key = FoldKey(member);
    if (key == member) return view.Lend(member, node);
    auto record = synced.find(key);
    if (record != synced.end()) return view.Lend(record->key, node);
    view.Own(std::move(key), node);
}

// True when `key` or a folder above it is one of `tops`.
bool WithinAny(const std::set<std::string, std::less<>>& tops, std::string_view key) {
    // Tests the key and then each parent: with "/a" in tops, "/a/b/c" is found on the third try,
    // while "/ab" is not found at all. Whole paths are compared, so a shared prefix is not enough.
    for (std::string_view k = key;; k = ParentPath(k)) {
        if (tops.count(k)) return true;
        if (k.empty()) return false;
    }
}

}  // namespace

// Copies only the remote nodes at or below the key of a delete action, so a plan without deletions
// costs no walk of the tree.
std::map<std::string, RemoteNode> TreeStore::RemoteByKey(const Plan& plan) const {
    std::set<std::string, std::less<>> tops;
    for (const Action& a : plan.actions)
        if (a.kind == ActionKind::DeleteLocal || a.kind == ActionKind::DeleteRemote) tops.insert(a.key);
    std::map<std::string, RemoteNode> out;
    if (tops.empty()) return out;
    for (const RemoteNode& node : remote_) {
        std::string key = RemoteKey(node);
        if (WithinAny(tops, key)) out.emplace(std::move(key), node);
    }
    return out;
}

SyncTrees TreeStore::PlannerTrees(std::vector<FoldCollision>& collisions) const {
    collisions.clear();
    SyncTrees trees;
    trees.local.Reserve(local_.size());
    for (const LocalNode& node : local_) AddKeyed(trees.local, node.path, node, synced_);
    // This has to come before Sort and the planner: until the losers of a collision are filtered
    // out, two local nodes can carry the same key.
    std::vector<std::string> dropped = FoldedAway(trees.local, collisions);
    if (!dropped.empty()) {
        auto is_dropped = [&](const std::string& path) {
            for (const std::string& d : dropped)
                if (InSubtree(path, d)) return true;
            return false;
        };
        // Filters by exact path, not by key: "/Docs" and "/docs" share one key, and filtering by
        // that would drop both along with their contents.
        trees.local.Filter([&](const auto& e) { return !is_dropped(e.node->path); });
    }
    trees.local.Sort();
    trees.remote.Reserve(remote_.size());
    for (const RemoteNode& node : remote_) AddKeyed(trees.remote, node.path_lower, node, synced_);
    trees.remote.Sort();
    trees.synced.Reserve(synced_.size());
    // Needs no Sort, as synced_ is already walked in key order.
    for (const SyncedNode& node : synced_) trees.synced.Lend(node.key, node);
    return trees;
}

std::vector<std::string> TreeStore::FoldedAway(const KeyedNodes<LocalNode>& local,
                                               std::vector<FoldCollision>& collisions) const {
    // Names that fold alike are rare: one sorted pass over the keys finds them.
    std::vector<std::pair<std::string_view, const LocalNode*>> keyed;
    // The views point at keys held by `local`, which must not change before this pass is done.
    keyed.reserve(local.size());
    for (const auto& e : local) keyed.emplace_back(*e.key, e.node);
    std::sort(keyed.begin(), keyed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> paths;
    for (size_t i = 0; i < keyed.size(); ++i) {
        // Looks both ways so that the first and last of a group are caught: in a, b, b, c the
        // second entry matches its next and the third its last.
        const bool same_as_next = i + 1 < keyed.size() && keyed[i].first == keyed[i + 1].first;
        const bool same_as_last = i > 0 && keyed[i].first == keyed[i - 1].first;
        if (same_as_next || same_as_last) paths.push_back(keyed[i].second->path);
    }
    std::vector<std::string> dropped;  // exact paths left out, each with its subtree
    if (paths.empty()) return dropped;
    collisions = FindFoldCollisions(paths);
    for (FoldCollision& c : collisions) {
        auto s = synced_.find(c.key);
        // The path the synced record knows moves to the front and is kept; the others are dropped.
        // With paths "/A", "/a" and a record for "/a", the list becomes "/a", "/A" and "/A" is
        // left out. Without a record the first path found stays.
        for (std::string& p : c.paths)
            if (s != synced_.end() && p == s->local_path) std::swap(p, c.paths.front());
        dropped.insert(dropped.end(), c.paths.begin() + 1, c.paths.end());
    }
    return dropped;
}

}  // namespace sky::sync
