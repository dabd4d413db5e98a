/*
 * Keeps skipped paths from scan to scan: Begin sets the scope, Met notes what is seen, and End
 * drops what that scan did not see again.
 */
#include "skipped_entries.h"

#include "scan_order.h"

namespace sky::sync {

void SkippedEntries::Begin(std::string_view top) {
    top_.assign(top);
    met_.clear();
}

bool SkippedEntries::Met(std::string_view path, SkippedKind kind) {
    std::string p(path);
    met_.insert(p);
    auto [it, added] = paths_.emplace(std::move(p), kind);
    if (!added && it->second != kind) {
        it->second = kind;
        return true;
    }
    return added;
}

std::vector<std::string> SkippedEntries::End() {
    std::vector<std::string> gone;
    for (auto it = paths_.begin(); it != paths_.end();) {
        // Paths outside top_ stay: this scan had no chance to meet them.
        if (!InSubtree(it->first, top_) || met_.count(it->first)) {
            ++it;
            continue;
        }
        gone.push_back(it->first);
        it = paths_.erase(it);
    }
    met_.clear();
    return gone;
}

}  // namespace sky::sync
