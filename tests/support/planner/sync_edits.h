// Random cases for the planner's properties: a synced tree (or, for a first
// sync, two unrelated ones), then independent edits of both sides as users
// make them: create, modify, touch, delete, move and rename (folders too),
// file to folder and back, renames of case or normalisation only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "planner.h"
#include "sync_world.h"

namespace sky::sync::test {

enum class Side { Local, Remote };

struct EditedCase {
    PlanSettings settings;
    World edited;                      // after the edits, before any sync
    // Edits while syncing: the state after the first edits. A plan made
    // then may carry out what it decided then.
    std::optional<World> earlier;
    std::set<std::string> base_tokens;  // contents both sides agreed on
    std::set<std::string> modified[2];  // base contents each side changed in place
    // Where each base content was agreed (every key, when it was agreed
    // again elsewhere while syncing), and where it is on each side (or was
    // until it went): its key, carried along by moves.
    std::map<std::string, std::set<std::string>> base_keys;
    std::set<std::string> copied;  // base contents held twice on one side
    std::map<std::string, std::string> place[2];
    std::string edit_log;
};

// The same seed gives the same case. Without random settings everything is
// allowed and only the fixed exclusion rules apply.
EditedCase MakeCase(uint64_t seed, bool random_settings);

// Edits made while a synchronisation is under way: the case goes on from
// `now`, knowing what the edits of `before` did; what the records say both
// sides agree on since joins the base.
EditedCase EditFurther(const EditedCase& before, const World& now, uint64_t seed);

}  // namespace sky::sync::test
