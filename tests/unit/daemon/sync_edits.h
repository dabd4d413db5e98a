// Random cases for the planner's properties: a synced tree (or, for a first
// sync, two unrelated ones), then independent edits of both sides as users
// make them: create, modify, touch, delete, move and rename (folders too),
// file to folder and back, renames of case or normalisation only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "planner.h"
#include "sync_world.h"

namespace sky::sync::test {

enum class Side { Local, Remote };

struct EditedCase {
    PlanSettings settings;
    World edited;                      // after the edits, before any sync
    std::set<std::string> base_tokens;  // contents both sides agreed on
    std::set<std::string> modified[2];  // base contents each side changed in place
    // Where each base content was agreed, and where it is on each side (or
    // was until it went): its key, carried along by moves.
    std::map<std::string, std::string> base_key;
    std::map<std::string, std::string> place[2];
    std::string edit_log;
};

// The same seed gives the same case. Without random settings everything is
// allowed and only the fixed exclusion rules apply.
EditedCase MakeCase(uint64_t seed, bool random_settings);

}  // namespace sky::sync::test
