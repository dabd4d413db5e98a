// The guard on mass deletions, as the planner reports it: a plan that would
// carry more deletions across than the guard allows carries none of them
// and holds them all, each neither deleted nor brought back, until the user
// confirms them. A confirmation names exactly what was held: an entry that
// changed since is judged again as any other.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace sky::sync {

// The guard's setting when setting.json names none: 1,000 deletions, or a
// quarter of the synced files, whichever is fewer.
const int64_t kDeleteGuardDefault = -1;

struct HeldDeletion {
    bool local = false;  // a deletion in the folder; otherwise on the service
    std::string key;
    // The entry and everything below it on that side, as it was held
    // (SubtreeDigest): what changed since is no longer what was confirmed.
    uint64_t print = 0;
    std::string path;  // as the user knows it (not compared)

    bool operator<(const HeldDeletion& o) const {
        return std::tie(local, key, print) < std::tie(o.local, o.key, o.print);
    }
    bool operator==(const HeldDeletion& o) const { return !(*this < o) && !(o < *this); }
};

using ConfirmedDeletions = std::set<HeldDeletion>;

struct HeldDeletions {
    int64_t local = 0;   // files that would go from the folder (a folder counts by the files below it)
    int64_t remote = 0;  // files that would go from the service
    int64_t limit = 0;   // what the guard allowed
    std::vector<HeldDeletion> entries;  // in key order

    bool empty() const { return entries.empty(); }
};

}  // namespace sky::sync
