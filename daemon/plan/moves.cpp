// Moves are moves: an entry that vanished from one key and appeared at
// another, as the same file or folder, is moved on the other side instead of
// deleted there and transferred again. A folder moves with everything in
// it, as one action; what lies below waits for the next plan, when the
// records have moved too.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "names.h"
#include "planner_internal.h"

namespace sky::sync {

namespace {

struct Move {
    Slot* from;  // where the record is
    Slot* to;    // where the entry is now
    bool local_moved;
};

// Candidates by identity; an identity seen twice is ambiguous (hard links,
// reused inodes) and pairs with nothing.
template <typename Id>
class Candidates {
public:
    void Add(const Id& id, Slot* slot) {
        auto [at, fresh] = by_id_.emplace(id, slot);
        if (!fresh) at->second = nullptr;
    }
    Slot* Unique(const Id& id) const {
        auto at = by_id_.find(id);
        return at == by_id_.end() ? nullptr : at->second;
    }
    const std::unordered_map<Id, Slot*>& All() const { return by_id_; }

private:
    std::unordered_map<Id, Slot*> by_id_;
};

bool Live(const SyncedNode* s) { return s && s->tombstone == SyncedNode::Tombstone::None; }

// The local entry is the recorded one, unmodified: the same inode, and for a
// file the same size and mtime.
bool SameLocalEntry(const LocalNode& l, const SyncedNode& s) {
    if (l.kind != s.kind || l.inode != s.inode) return false;
    return l.kind == NodeKind::Folder || (l.size == s.size && l.mtime_ns == s.mtime_ns);
}



// An entry moved below its own old key (a file /b gone into a folder /b
// that took its place) is no rename the other side can make in one step.
bool Apart(const Slot& from, const Slot& to) {
    return !IsWithin(*to.key, *from.key) && !IsWithin(*from.key, *to.key);
}

void LocalMoves(std::vector<Slot>& slots, std::vector<Move>& out) {
    std::unordered_map<uint64_t, int> inodes;
    for (const Slot& s : slots)
        if (s.l && s.l->inode) ++inodes[s.l->inode];
    Candidates<uint64_t> vanished, appeared;
    for (Slot& s : slots) {
        if (s.excluded) continue;
        const SyncedNode* rec = s.s;
        bool gone = Live(rec) && rec->inode && !rec->id.empty() && s.r && s.r->id == rec->id &&
                    s.r->kind == rec->kind && (!s.l || s.l->inode != rec->inode);
        if (gone) vanished.Add(rec->inode, &s);
        if (s.l && !s.s && !s.r && s.l->inode && inodes[s.l->inode] == 1) appeared.Add(s.l->inode, &s);
    }
    for (const auto& [inode, from] : vanished.All()) {
        Slot* to = appeared.Unique(inode);
        if (from && to && SameLocalEntry(*to->l, *from->s) && Apart(*from, *to)) out.push_back({from, to, true});
    }
}

void RemoteMoves(std::vector<Slot>& slots, std::vector<Move>& out) {
    Candidates<std::string_view> vanished, appeared;  // the ids, held by the trees
    for (Slot& s : slots) {
        if (s.excluded) continue;
        const SyncedNode* rec = s.s;
        bool gone = Live(rec) && !rec->id.empty() && s.l && s.l->kind == rec->kind && s.l->inode == rec->inode &&
                    (!s.r || s.r->id != rec->id);
        if (gone) vanished.Add(rec->id.view(), &s);
        if (s.r && !s.s && !s.l && !s.r->id.empty()) appeared.Add(s.r->id.view(), &s);
    }
    for (const auto& [id, from] : vanished.All()) {
        Slot* to = appeared.Unique(id);
        if (from && to && to->r->kind == from->s->kind && Apart(*from, *to)) out.push_back({from, to, false});
    }
}

// A move within another's subtree, or sharing a key with another, waits.
bool Outermost(const Move& m, const std::map<std::string, int>& roots) {
    for (const std::string* key : {m.from->key, m.to->key}) {
        if (roots.at(*key) > 1) return false;
        for (std::string_view up = ParentPath(*key); !up.empty(); up = ParentPath(up))
            if (roots.count(std::string(up))) return false;
    }
    return true;
}


// Moves made at the same time on both sides can each lie within the other
// (a folder moved into one that was moved into it): then none is outermost,
// one of them goes alone and the others are no moves this time.
std::vector<bool> Chosen(const std::vector<Move>& moves, bool& alone) {
    std::map<std::string, int> roots;
    for (const Move& m : moves) {
        ++roots[*m.from->key];
        ++roots[*m.to->key];
    }
    std::vector<bool> kept;
    for (const Move& m : moves) kept.push_back(Outermost(m, roots));
    alone = !moves.empty() && std::find(kept.begin(), kept.end(), true) == kept.end();
    if (!alone) return kept;
    auto first = std::min_element(moves.begin(), moves.end(),
                                  [](const Move& a, const Move& b) { return *a.from->key < *b.from->key; });
    kept[static_cast<size_t>(first - moves.begin())] = true;
    return kept;
}

}  // namespace

void Planner::KeepMove(Slot& from, Slot& to, bool local_moved) {
    Action a = Make(local_moved ? ActionKind::MoveRemote : ActionKind::MoveLocal, from);
    a.to_key = *to.key;
    a.node = from.s->kind;
    if (local_moved) {
        a.local = *to.l;
        a.remote_target = NfcPath(to.l->path);
    } else {
        a.remote = *to.r;
        a.local_target = JoinPath(LocalPathFor(std::string(ParentPath(a.to_key))), LastComponent(to.r->path_display));
    }
    from.action = std::make_unique<Action>(std::move(a));
    from.move_source = true;
    to.covered = true;
    // What lies below moves with it: it waits for the records to follow.
    DeferBelow(*from.key);
    DeferBelow(*to.key);
}

void Planner::FindMoves() {
    std::vector<Move> moves;
    if (settings_.upload) LocalMoves(slots_, moves);
    if (settings_.download) RemoteMoves(slots_, moves);
    bool alone = false;
    const std::vector<bool> kept = Chosen(moves, alone);
    for (size_t i = 0; i < moves.size(); ++i)
        if (kept[i]) KeepMove(*moves[i].from, *moves[i].to, moves[i].local_moved);
    if (alone) return;  // the others are decided key by key
    // A move within one that goes now waits for it, as does what is below.
    for (size_t i = 0; i < moves.size(); ++i) {
        if (kept[i]) continue;
        for (Slot* root : {moves[i].from, moves[i].to}) {
            Defer(*root);
            DeferBelow(*root->key);
        }
    }
}

}  // namespace sky::sync
