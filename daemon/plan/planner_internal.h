// The planner's working state, shared by its source files: one slot per
// key, in key order (parents before children), each with the decision made
// for it so far. The steps run in this order:
//   FindMoves      pairs of a vanished and an appeared entry become one move;
//                  what lies below a move waits for the next plan
//   Decide         each remaining key alone (decide.cpp)
//   EnsureParents  whatever is put on a side needs its folder there
//   FolderDeletes  a folder deleted whole is one action, if nothing below it
//                  must stay
//   GuardDeletions too many deletions at once are all held
//   Emit           the actions in their order, and the counts
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/plan/exclusions.h"
#include "planner.h"

namespace sky::sync {

enum class Side : uint8_t { Local, Remote };

enum class Held : uint8_t { None, Upload, Download, Deletion };

struct Slot {
    const std::string* key = nullptr;
    const LocalNode* l = nullptr;
    const RemoteNode* r = nullptr;
    const SyncedNode* s = nullptr;
    bool excluded = false;
    bool deferred = false;     // waits for an action of this plan
    bool covered = false;      // done by an action on a folder above it
    bool move_source = false;  // the action is a move away from this key
    bool replace = false;      // the deletion makes room for the other kind
    Held held = Held::None;
    std::unique_ptr<Action> action;  // held apart: most keys have none
};

// Internal to the planner's files, so its parts are open to each other.
class Planner {
public:
    Planner(const SyncTrees& trees, const PlanSettings& settings);
    Plan Run();

    // planner.cpp
    void JudgeExclusions();
    Slot* Find(const std::string& key);
    // The slots strictly below `key`: [first, last).
    std::pair<size_t, size_t> Below(const std::string& key) const;
    void Defer(Slot& slot);
    void DeferBelow(const std::string& key);
    Action Make(ActionKind kind, const Slot& slot) const;
    // Where an entry of this key goes on disk: below its parent's local
    // path, under the remote entry's name.
    std::string LocalPathFor(const std::string& key) const;
    Plan Emit();

    // moves.cpp
    void FindMoves();
    void KeepMove(Slot& from, Slot& to, bool local_moved);

    // decide.cpp: the decision for one key on its own.
    void Decide(Slot& slot);

    // placement.cpp
    void EnsureParents();
    void CheckPlacements(class ParentCheck& check);
    void FolderDeletes();
    bool NothingMustStay(Side side, const std::string& key);
    void CoverBelow(const std::string& key);
    uint64_t DigestBelow(Side side, const std::string& key) const;

    // delete_guard.cpp
    void GuardDeletions();
    int64_t GuardLimit() const;
    HeldDeletion Deletion(const Slot& slot, int64_t& files) const;

    // conflicts.cpp: the local entry moves aside to the next free numbered
    // name; held when no name is free or downloads are off.
    void MakeConflict(Slot& slot);

    const SyncTrees& trees_;
    const PlanSettings& settings_;
    Exclusions exclusions_;
    std::vector<Slot> slots_;
    std::set<std::string> aside_keys_;  // names taken by this plan's conflicts
    HeldDeletions held_;
    ConfirmedDeletions released_;
};

}  // namespace sky::sync
