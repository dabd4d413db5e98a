// The administrator's budget, etc/bandwidth.json:
//   {"upload_limit": KIB_PER_S, "download_limit": KIB_PER_S}
// 0 or a missing key: no budget in that direction.
#pragma once

#include <cstdint>
#include <string>

namespace sky::budget {

struct Budget {
    uint64_t up = 0;    // bytes per second; 0: none
    uint64_t down = 0;
    bool operator==(const Budget& o) const { return up == o.up && down == o.down; }
};

// 0 and the budget; -ENOENT without a file (no budget); -EINVAL for a file
// that is not such a document (`why` says what is wrong).
int ReadBudget(const char* pszPath, Budget& out, std::string& why);

}  // namespace sky::budget
