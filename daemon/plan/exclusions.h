// Which keys take no part in synchronisation: the fixed rules of both trees
// (IsFileExcluded), the user's excluded extensions and subtrees, and files
// over the size limit. An excluded entry is never transferred, moved or
// deleted, on either side; everything below an excluded folder is excluded
// too.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "planner.h"

namespace sky::sync {

class Exclusions {
public:
    // Both are read, not copied: they must outlive the object.
    Exclusions(const SyncTrees& trees, const PlanSettings& settings);

    // Judged on the key's entries in both trees and on every folder above
    // it; remembered, so a whole tree costs one look per key.
    bool Excluded(const std::string& key);

    // The key's own entries only, for a caller that knows about the folders
    // above.
    bool OwnRules(const std::string& key, const LocalNode* local, const RemoteNode* remote) const;

private:
    bool OwnRules(const std::string& key, std::string_view path_hint) const;
    bool AnyAbove(const std::string& key, std::string_view path_hint);
    bool ExcludedWithHint(const std::string& key, std::string_view path_hint);

    const SyncTrees& trees_;
    const PlanSettings& settings_;
    std::vector<std::string> filter_keys_;  // folded, "/a/b"
    std::vector<std::string> extensions_;   // folded, with the dot
    std::unordered_map<std::string, bool> memo_;
};

}  // namespace sky::sync
