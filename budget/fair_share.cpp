// Water-filling: raise one level for everybody, each entry by its weight,
// until the budget is spent, each entry stopping at its cap.
#include "fair_share.h"

#include <algorithm>
#include <numeric>

namespace sky::budget {

namespace {

uint64_t Cap(uint64_t limit) { return limit == 0 ? kUnlimited : std::min(limit, kUnlimited); }

uint64_t Weight(uint64_t w) { return std::min(std::max<uint64_t>(w, 1), kMaxWeight); }

// Shares of `budget` among caps, each at most its cap, weighted max-min
// fair: entries are settled in the order of their cap per weight, each
// taking its weight's part of what is left, or its cap when that is less.
std::vector<uint64_t> Fill(uint64_t budget, const std::vector<uint64_t>& caps, const std::vector<uint64_t>& weights) {
    std::vector<uint64_t> out(caps.size(), 0);
    std::vector<size_t> order(caps.size());
    std::iota(order.begin(), order.end(), 0);
    // a before b when caps[a] / weights[a] < caps[b] / weights[b].
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return static_cast<unsigned __int128>(caps[a]) * weights[b] < static_cast<unsigned __int128>(caps[b]) * weights[a];
    });
    uint64_t left = budget;
    uint64_t weightLeft = std::accumulate(weights.begin(), weights.end(), uint64_t{0});
    for (size_t i : order) {
        const uint64_t part = static_cast<uint64_t>(static_cast<unsigned __int128>(left) * weights[i] / weightLeft);
        out[i] = std::min(caps[i], part);
        left -= out[i];
        weightLeft -= weights[i];
    }
    return out;
}

}  // namespace

std::vector<uint64_t> FairShares(uint64_t iBudget, const std::vector<Claim>& claims) {
    std::vector<uint64_t> caps, weights;
    std::vector<size_t> active;
    for (size_t i = 0; i < claims.size(); ++i) {
        if (claims[i].want == 0) continue;
        active.push_back(i);
        caps.push_back(std::min(claims[i].want, Cap(claims[i].limit)));
        weights.push_back(Weight(claims[i].weight));
    }
    std::vector<uint64_t> first = Fill(iBudget, caps, weights);
    uint64_t used = 0;
    for (uint64_t s : first) used += s;
    // Room above the wants, up to the own limits.
    std::vector<uint64_t> room(active.size());
    for (size_t k = 0; k < active.size(); ++k) room[k] = Cap(claims[active[k]].limit) - first[k];
    std::vector<uint64_t> extra = Fill(iBudget - used, room, weights);
    std::vector<uint64_t> shares(claims.size(), 0);
    for (size_t k = 0; k < active.size(); ++k) shares[active[k]] = first[k] + extra[k];
    return shares;
}

uint64_t ShareOfANewcomer(uint64_t iBudget, const std::vector<Claim>& claims, uint64_t iLimit, uint64_t iWeight) {
    std::vector<Claim> with = claims;
    with.push_back({Cap(iLimit), iLimit, iWeight});
    return FairShares(iBudget, with).back();
}

}  // namespace sky::budget
