// Sharing one direction's budget among the daemons that transfer: max-min
// fair, so a daemon that wants less than an equal part keeps what it wants
// and the rest goes to the others, and nobody gets more than the limit of
// its own user.
#pragma once

#include <cstdint>
#include <vector>

#include "budget_protocol.h"

namespace sky::budget {

// One share per entry of `wants`, in order: idle entries (want 0) get 0.
// What the daemons want together below the budget is handed out on top,
// again fairly and within their own limits, so a daemon that grows finds
// room at once. The shares never add up to more than the budget.
std::vector<uint64_t> FairShares(uint64_t iBudget, const std::vector<Direction>& wants);

// What an idle daemon with its own limit would get once it transfers
// beside the active `wants`.
uint64_t ShareOfANewcomer(uint64_t iBudget, const std::vector<Direction>& wants, uint64_t iLimit);

}  // namespace sky::budget
