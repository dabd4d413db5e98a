// The planner's frame: the slots of all keys, the steps, the order of the
// actions.
#include <algorithm>

#include "names.h"
#include "planner_internal.h"

namespace sky::sync {

namespace {

// The three trees side by side, in key order: one pass over each.
std::vector<Slot> MergedSlots(const SyncTrees& t) {
    std::vector<Slot> slots;
    // A lower bound: the merged keys are at least as many as the largest tree has, and more when
    // the trees differ.
    slots.reserve(std::max({t.local.size(), t.remote.size(), t.synced.size()}));
    auto l = t.local.begin();
    auto r = t.remote.begin();
    auto s = t.synced.begin();
    while (l != t.local.end() || r != t.remote.end() || s != t.synced.end()) {
        // The smallest key at the three heads is next, which relies on each tree being sorted the
        // same way. With heads local "b", remote "a", synced "a", the slot "a" gets r and s, while
        // l stays null and "b" waits for a later turn.
        const std::string* key = nullptr;
        if (l != t.local.end()) key = l->key;
        if (r != t.remote.end() && (!key || *r->key < *key)) key = r->key;
        if (s != t.synced.end() && (!key || *s->key < *key)) key = s->key;
        Slot slot;
        slot.key = key;
        if (l != t.local.end() && *l->key == *key) slot.l = (l++)->node;
        if (r != t.remote.end() && *r->key == *key) slot.r = (r++)->node;
        if (s != t.synced.end() && *s->key == *key) slot.s = (s++)->node;
        slots.push_back(std::move(slot));
    }
    return slots;
}

// Decides whose kind Make gives the action when the two sides differ: deleting a local file where
// the service has a folder is an action on a file.
bool ActsOnLocalEntry(ActionKind k) {
    switch (k) {
        case ActionKind::Conflict: case ActionKind::CreateRemoteFolder: case ActionKind::MoveLocal:
        case ActionKind::HashLocal: case ActionKind::Upload: case ActionKind::RecordSynced:
        case ActionKind::DeleteLocal:
            return true;
        default:
            return false;
    }
}

// Conflicts free names, folders come before what goes in them, moves before
// transfers, deletions last.
int Rank(ActionKind k) {
    switch (k) {
        case ActionKind::Conflict: return 0;
        case ActionKind::CreateLocalFolder: case ActionKind::CreateRemoteFolder: return 1;
        case ActionKind::MoveLocal: case ActionKind::MoveRemote: return 2;
        case ActionKind::HashLocal: return 3;
        case ActionKind::Upload: case ActionKind::Download: return 4;
        case ActionKind::RecordSynced: case ActionKind::Tombstone: case ActionKind::Forget: return 5;
        case ActionKind::DeleteLocal: case ActionKind::DeleteRemote: return 6;
    }
    return 5;
}

// Must equal the deletions' rank in Rank and stay the highest, because Emit reverses everything
// from the first deletion to the end.
const int kDeletionRank = 6;

void Count(Held held, Pending& p) {
    if (held == Held::Upload) ++p.upload;
    if (held == Held::Download) ++p.download;
    if (held == Held::Deletion) ++p.deletion;
}

}  // namespace

// The slots point into the trees, and trees and settings are kept by reference, so both must
// outlive the planner.
Planner::Planner(const SyncTrees& trees, const PlanSettings& settings)
    : trees_(trees), settings_(settings), exclusions_(trees, settings) {
    slots_ = MergedSlots(trees);
}

// Parents come before their children, so a stack of the folders above
// gives each key its parent's judgement without a search.
void Planner::JudgeExclusions() {
    std::vector<const Slot*> above;
    for (Slot& s : slots_) {
        while (!above.empty() && !IsWithin(*s.key, *above.back()->key)) above.pop_back();
        const bool parent_known = !above.empty() && *above.back()->key == ParentPath(*s.key);
        const bool at_top = ParentPath(*s.key).empty();
        if (parent_known || at_top) {
            const bool parent_out = parent_known && above.back()->excluded;
            // An excluded parent settles it for everything below; the key's own rules are then not
            // asked.
            s.excluded = parent_out || exclusions_.OwnRules(*s.key, s.l, s.r);
        } else {
            // Byte order can put a sibling between a folder and its content: "-" sorts before "/",
            // so the order is "a", "a-b", "a/c". "a-b" pops "a" off the stack, and "a/c" then has
            // to be judged by its full key.
            s.excluded = exclusions_.Excluded(*s.key);
        }
        above.push_back(&s);
    }
}

Plan Planner::Run() {
    JudgeExclusions();
    FindMoves();
    for (Slot& s : slots_)
        if (!s.excluded && !s.deferred && !s.covered && !s.action) Decide(s);
    // Placement comes before folder deletions: it can cancel a folder's deletion or add a folder,
    // and NothingMustStay reads the result. The guard follows, when deletions below a deleted
    // folder are already covered by it.
    EnsureParents();
    FolderDeletes();
    GuardDeletions();
    return Emit();
}

// Binary search, so slots_ must stay in key order. Null when none of the trees has the key.
Slot* Planner::Find(const std::string& key) {
    auto at = std::lower_bound(slots_.begin(), slots_.end(), key,
                               [](const Slot& s, const std::string& k) { return *s.key < k; });
    return at != slots_.end() && *at->key == key ? &*at : nullptr;
}

std::pair<size_t, size_t> Planner::Below(const std::string& key) const {
    // The slash keeps siblings out: for "a" the search for "a/" skips "a" and "a-b", takes "a/c"
    // and "a/c/d", and stops at "a0". With nothing below, both indices are equal.
    std::string prefix = key + "/";
    auto first = std::lower_bound(slots_.begin(), slots_.end(), prefix,
                                  [](const Slot& s, const std::string& k) { return *s.key < k; });
    auto last = first;
    while (last != slots_.end() && last->key->compare(0, prefix.size(), prefix) == 0) ++last;
    return {static_cast<size_t>(first - slots_.begin()), static_cast<size_t>(last - slots_.begin())};
}

// A deferred slot loses its action and its held mark, so Emit counts it as deferred and not as
// pending too.
void Planner::Defer(Slot& slot) {
    slot.deferred = true;
    slot.action.reset();
    slot.held = Held::None;
}

void Planner::DeferBelow(const std::string& key) {
    auto [first, last] = Below(key);
    for (size_t i = first; i < last; ++i) Defer(slots_[i]);
}

// The nodes are copied, so the action does not depend on the trees afterwards. Targets are left
// for the caller to fill in.
Action Planner::Make(ActionKind kind, const Slot& slot) const {
    Action a;
    a.kind = kind;
    a.key = *slot.key;
    if (slot.l) a.local = *slot.l;
    if (slot.r) a.remote = *slot.r;
    if (slot.s) a.synced = *slot.s;
    const bool local_first = ActsOnLocalEntry(kind);
    if (local_first && slot.l) a.node = slot.l->kind;
    else if (slot.r) a.node = slot.r->kind;
    else if (slot.l) a.node = slot.l->kind;
    else if (slot.s) a.node = slot.s->kind;
    return a;
}

// Climbs until a folder exists locally, then adds the missing names on the way back. With "Docs"
// on disk and "DOCS/New" on the service, the key "docs/new" gives "Docs/New": the local spelling
// wins where there is one.
std::string Planner::LocalPathFor(const std::string& key) const {
    if (key.empty()) return "";
    if (const LocalNode* l = trees_.local.Find(key)) return l->path;
    // The folded name from the key is used only when neither the remote nor the synced tree knows
    // the entry.
    std::string_view name = LastComponent(key);
    if (const RemoteNode* r = trees_.remote.Find(key)) name = LastComponent(r->path_display);
    else if (const SyncedNode* s = trees_.synced.Find(key)) name = LastComponent(s->local_path);
    return JoinPath(LocalPathFor(std::string(ParentPath(key))), name);
}

Plan Planner::Emit() {
    Plan plan;
    std::vector<Action*> ordered;
    for (Slot& s : slots_) {
        if (s.deferred) ++plan.deferred;
        // A held mark counts as pending only when the slot has no action.
        if (s.action) ordered.push_back(s.action.get());
        else if (!s.excluded && !s.deferred && !s.covered) Count(s.held, plan.pending);
    }
    // Stable, so key order survives within a rank and a new folder "a" is created before "a/b".
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Action* a, const Action* b) { return Rank(a->kind) < Rank(b->kind); });
    auto deletions = std::find_if(ordered.begin(), ordered.end(),
                                  [](const Action* a) { return Rank(a->kind) == kDeletionRank; });
    // Without deletions the iterator is the end, and nothing is reversed.
    std::reverse(deletions, ordered.end());  // children before their folders
    plan.actions.reserve(ordered.size());
    // The slots are not read again: their actions move into the plan.
    for (Action* a : ordered) plan.actions.push_back(std::move(*a));
    plan.held = held_;
    plan.released = released_;
    return plan;
}

// A planner serves one run, since Emit moves the actions out of its slots.
Plan PlanSync(const SyncTrees& trees, const PlanSettings& settings) {
    Planner planner(trees, settings);
    return planner.Run();
}

}  // namespace sky::sync
