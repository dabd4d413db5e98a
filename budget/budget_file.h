// The administrator's budget, etc/bandwidth.json:
//   {"upload_limit": KIB_PER_S, "download_limit": KIB_PER_S,
//    "weights": {"USER": N, ...}}
// 0 or a missing key: no budget in that direction. A user's weight (1 to
// kMaxWeight, 1 when not named) is the part of a budget the user's daemon
// gets beside the others; names of no user of the system count for none.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace sky::budget {

struct Budget {
    uint64_t up = 0;    // bytes per second; 0: none
    uint64_t down = 0;
    std::map<uid_t, uint64_t> weights;
    bool operator==(const Budget& o) const { return up == o.up && down == o.down && weights == o.weights; }
    uint64_t WeightOf(uid_t uid) const;
};

// 0 and the budget; -ENOENT without a file (no budget); -EINVAL for a file
// that is not such a document (`why` says what is wrong).
int ReadBudget(const char* pszPath, Budget& out, std::string& why);

}  // namespace sky::budget
