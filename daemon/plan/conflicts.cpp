// Conflicts keep both: the local entry moves aside to the next free
// numbered name (the series of the file utilities: a.txt, a(1).txt, ...);
// the next plan uploads it under that name and brings the remote entry down
// under the original one.
#include <string>

#include "file_util.h"
#include "names.h"
#include "planner_internal.h"

namespace sky::sync {

namespace {

// Names tried before giving up: a folder with this many copies of one name
// has a problem no numbering solves.
const int kMaxTries = 1000;

// Replaces `name` by the next of its series; false when there is none.
bool NextName(std::string& name) {
    char buf[256];
    if (GetNextFileName(name.c_str(), buf, sizeof buf) != 0 || name == buf) return false;
    name = buf;
    return true;
}

}  // namespace

void Planner::MakeConflict(Slot& slot) {
    slot.action.reset();
    slot.replace = false;
    // Moving the local entry aside is only half of it: without downloads
    // the remote one would never take its place.
    if (!settings_.download || !slot.l || !slot.r) {
        slot.held = Held::Download;
        return;
    }
    const std::string parent_key(ParentPath(*slot.key));
    const std::string parent_path(ParentPath(slot.l->path));
    std::string name(LastComponent(slot.l->path));
    for (int i = 0; i < kMaxTries; ++i) {
        if (!NextName(name)) break;
        std::string key = JoinPath(parent_key, FoldKey(name));
        bool taken = trees_.local.count(key) || trees_.remote.count(key) || trees_.synced.count(key) ||
                     aside_keys_.count(key);
        if (taken) continue;
        aside_keys_.insert(key);
        slot.action = std::make_unique<Action>(Make(ActionKind::Conflict, slot));
        slot.action->to_key = key;
        slot.action->local_target = JoinPath(parent_path, name);
        DeferBelow(*slot.key);  // it all moves aside with it
        return;
    }
    slot.held = Held::Download;
}

}  // namespace sky::sync
