// Water-filling: raise one level for everybody until the budget is spent,
// each entry stopping at its cap.
#include "fair_share.h"

#include <algorithm>
#include <numeric>

namespace sky::budget {

namespace {

uint64_t Cap(uint64_t limit) { return limit == 0 ? kUnlimited : std::min(limit, kUnlimited); }

// Shares of `budget` among caps, each at most its cap, max-min fair.
std::vector<uint64_t> Fill(uint64_t budget, const std::vector<uint64_t>& caps) {
    std::vector<uint64_t> out(caps.size(), 0);
    std::vector<size_t> order(caps.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return caps[a] < caps[b]; });
    uint64_t left = budget;
    for (size_t i = 0; i < order.size(); ++i) {
        const uint64_t even = left / (order.size() - i);
        const uint64_t give = std::min(caps[order[i]], even);
        out[order[i]] = give;
        left -= give;
    }
    return out;
}

}  // namespace

std::vector<uint64_t> FairShares(uint64_t iBudget, const std::vector<Direction>& wants) {
    std::vector<uint64_t> caps;
    std::vector<size_t> active;
    for (size_t i = 0; i < wants.size(); ++i) {
        if (wants[i].want == 0) continue;
        active.push_back(i);
        caps.push_back(std::min(wants[i].want, Cap(wants[i].limit)));
    }
    std::vector<uint64_t> first = Fill(iBudget, caps);
    uint64_t used = 0;
    for (uint64_t s : first) used += s;
    // Room above the wants, up to the own limits.
    std::vector<uint64_t> room(active.size());
    for (size_t k = 0; k < active.size(); ++k) room[k] = Cap(wants[active[k]].limit) - first[k];
    std::vector<uint64_t> extra = Fill(iBudget - used, room);
    std::vector<uint64_t> shares(wants.size(), 0);
    for (size_t k = 0; k < active.size(); ++k) shares[active[k]] = first[k] + extra[k];
    return shares;
}

uint64_t ShareOfANewcomer(uint64_t iBudget, const std::vector<Direction>& wants, uint64_t iLimit) {
    std::vector<Direction> with = wants;
    with.push_back({Cap(iLimit), iLimit});
    return FairShares(iBudget, with).back();
}

}  // namespace sky::budget
