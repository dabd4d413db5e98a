// Sharing one direction's budget among the daemons that transfer: weighted
// max-min fair, so a daemon that wants less than its part keeps what it
// wants and the rest goes to the others in proportion to their weights,
// and nobody gets more than the limit of its own user.
#pragma once

#include <cstdint>
#include <vector>

#include "budget_protocol.h"

namespace sky::budget {

// The most weight one user can be given.
constexpr uint64_t kMaxWeight = 100;

struct Claim {
    uint64_t want = 0;   // 0: idle
    uint64_t limit = 0;  // the user's own; 0: none
    uint64_t weight = 1;
};

// One share per claim, in order: idle claims get 0. What the daemons want
// together below the budget is handed out on top, again by weight and
// within their own limits, so a daemon that grows finds room at once. The
// shares never add up to more than the budget.
std::vector<uint64_t> FairShares(uint64_t iBudget, const std::vector<Claim>& claims);

// What an idle daemon would get once it transfers beside the active claims.
uint64_t ShareOfANewcomer(uint64_t iBudget, const std::vector<Claim>& claims, uint64_t iLimit, uint64_t iWeight);

}  // namespace sky::budget
