// Local names that are one name to the service: two that differ only in
// letter case, or the same name composed and decomposed (as a Mac on the
// share writes it). The disk holds both, the service only one, so each
// would overwrite the other there. One keeps its name (the one the synced
// record names, else the oldest); every other is renamed here to the next
// free numbered name of the series conflicts use (a.txt, a(1).txt, ...),
// and both go up under their names. A rename is made relative to the
// folder that holds the entry, reached without following a link, and never
// over an entry.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "file_util.h"
#include "local_ops.h"
#include "localfsm.h"
#include "names.h"
#include "sync_engine.h"

namespace sky::sync {

namespace {

// Names tried before giving up, as for conflicts.
const int kMaxTries = 1000;
const size_t kMaxNameBytes = 255;

bool NextName(std::string& name) {
    char buf[kMaxNameBytes + 1];
    if (GetNextFileName(name.c_str(), buf, sizeof buf) != 0 || name == buf) return false;
    name = buf;
    return true;
}

// Every key a tree holds: a new name must be free in all three.
std::unordered_set<std::string> TakenKeys(TreeStore& store) {
    std::unordered_set<std::string> taken;
    for (const LocalNode& n : store.local()) taken.insert(FoldKey(n.path));
    for (const RemoteNode& n : store.remote()) taken.insert(RemoteKey(n));
    for (const SyncedNode& s : store.synced()) taken.insert(s.key);
    return taken;
}

// The next free numbered name beside `path`; false when there is none
// that fits a name's room.
bool FreeName(const std::string& path, const std::unordered_set<std::string>& taken, std::string& out) {
    const std::string parent(ParentPath(path));
    const std::string parent_key = FoldKey(parent);
    std::string name(LastComponent(path));
    for (int i = 0; i < kMaxTries && NextName(name); ++i) {
        if (name.size() > kMaxNameBytes) return false;
        if (taken.count(JoinPath(parent_key, FoldKey(name)))) continue;
        out = JoinPath(parent, name);
        return true;
    }
    return false;
}

// The one of the group that keeps its name.
size_t Keeper(const FoldCollision& c, const TreeStore& store) {
    auto s = store.synced().find(c.key);
    for (size_t i = 0; s != store.synced().end() && i < c.paths.size(); ++i)
        if (c.paths[i] == s->local_path) return i;
    size_t keep = 0;
    int64_t oldest = INT64_MAX;
    for (size_t i = 0; i < c.paths.size(); ++i) {
        auto n = store.local().find(c.paths[i]);
        if (n != store.local().end() && n->mtime_ns < oldest) {
            oldest = n->mtime_ns;
            keep = i;
        }
    }
    return keep;
}

}  // namespace

bool SyncEngine::RenameCollisions(const std::vector<FoldCollision>& collisions) {
    std::unordered_set<std::string> taken = TakenKeys(store_);
    std::vector<std::string> moved_from, moved_to;
    for (const FoldCollision& c : collisions) {
        const size_t keep = Keeper(c, store_);
        const std::string& keeper = c.paths[keep];
        for (size_t i = 0; i < c.paths.size(); ++i) {
            const std::string& from = c.paths[i];
            // Below a folder renamed just now it has another path: the
            // next plan finds it there if it still collides.
            auto within = [&](const std::string& top) { return InSubtree(from, top); };
            if (i == keep || std::any_of(moved_from.begin(), moved_from.end(), within)) continue;
            std::string to;
            if (!FreeName(from, taken, to)) continue;  // left out, as the plan reports
            const int rc = RenameInTree(settings_.root, from, to);
            if (rc != 0) {
                log_.Writef("cannot rename %s, which the service takes for %s: %s", from.c_str(), keeper.c_str(),
                            strerror(-rc));
                continue;
            }
            taken.insert(FoldKey(to));
            Observed seen;
            seen.local_move = LocalMove{from, to};
            if (store_.Commit(seen, SyncedChange()) != 0)
                log_.Writef("cannot store what was done: %s", index_.LastError().c_str());
            log_.Writef("renamed %s to %s: the service takes it for %s, which is here too", from.c_str(), to.c_str(),
                        keeper.c_str());
            errors_.AddLasting("collision", c.key, from, "renamed to " + to + ": the service takes it for " + keeper,
                               0);
            moved_from.push_back(from);
            moved_to.push_back(std::move(to));
        }
    }
    // What was renamed is looked at again where it is now, and watched there.
    for (const std::string& to : moved_to) {
        if (!RescanPath(to)) break;
        auto now = store_.local().find(to);
        if (now != store_.local().end() && now->kind == NodeKind::Folder) watch_->WatchSubtree(to, store_.local());
    }
    return !moved_to.empty();
}

}  // namespace sky::sync
