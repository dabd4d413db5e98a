// The guard on mass deletions: counted over the plan's deletions once every
// folder deleted whole is one action, so a folder counts by the files below
// it. Excluded entries are never deleted, so never counted; a deletion that
// makes room for an entry of the other kind carries a change, not a loss,
// and is not counted either.
#include <algorithm>

#include "planner_internal.h"

namespace sky::sync {

namespace {

const int64_t kMostAtOnce = 1000;
// A quarter of a small tree would hold every single deletion in it.
const int64_t kFewest = 10;

}  // namespace

int64_t Planner::GuardLimit() const {
    if (settings_.delete_guard != kDeleteGuardDefault) return settings_.delete_guard;
    int64_t files = 0;
    for (const Slot& s : slots_)
        if (s.s && !s.excluded && s.s->kind == NodeKind::File && s.s->tombstone == SyncedNode::Tombstone::None)
            ++files;
    return std::min(kMostAtOnce, std::max(kFewest, files / 4));
}

// What the deletion at `s` takes on its side: the files, and a print of
// the entry and all below it that does not move out first.
HeldDeletion Planner::Deletion(const Slot& s, int64_t& files) const {
    const bool local = s.action->kind == ActionKind::DeleteLocal;
    const ActionKind moved_out = local ? ActionKind::MoveLocal : ActionKind::MoveRemote;
    HeldDeletion d;
    d.local = local;
    d.key = *s.key;
    d.path = local ? s.l->path : s.r->path_display;
    SubtreeDigest print;
    files = 0;
    auto take = [&](const Slot& e) {
        const LocalNode* l = local ? e.l : nullptr;
        const RemoteNode* r = local ? nullptr : e.r;
        if (l) print.Add(*e.key, *l);
        if (r) print.Add(*e.key, *r);
        if ((l && l->kind == NodeKind::File) || (r && r->kind == NodeKind::File)) ++files;
    };
    take(s);
    auto [first, last] = Below(*s.key);
    for (size_t i = first; i < last; ++i) {
        const Slot& e = slots_[i];
        if (e.move_source && e.action && e.action->kind == moved_out) {
            i = Below(*e.key).second - 1;
            continue;
        }
        take(e);
    }
    d.print = print.Value();
    return d;
}

void Planner::GuardDeletions() {
    const int64_t limit = GuardLimit();
    if (limit <= 0) return;
    HeldDeletions held;
    held.limit = limit;
    std::vector<Slot*> counted;
    for (Slot& s : slots_) {
        if (s.covered || !s.action || s.replace) continue;
        if (s.action->kind != ActionKind::DeleteLocal && s.action->kind != ActionKind::DeleteRemote) continue;
        int64_t files = 0;
        HeldDeletion d = Deletion(s, files);
        if (settings_.confirmed.count(d)) {
            released_.insert(std::move(d));
            continue;
        }
        (d.local ? held.local : held.remote) += files;
        held.entries.push_back(std::move(d));
        counted.push_back(&s);
    }
    if (held.local + held.remote <= limit) return;
    for (Slot* s : counted) s->action.reset();
    held_ = std::move(held);
}

}  // namespace sky::sync
