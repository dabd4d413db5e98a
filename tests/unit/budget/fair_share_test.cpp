// The sharing rule, and the messages as the service and the daemons parse
// them.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "budget_protocol.h"
#include "fair_share.h"

using namespace sky::budget;

TEST(FairShares, WeightedMaxMinFairWithinOwnLimits) {
    const uint64_t U = kUnlimited;
    struct Case {
        const char* what;
        uint64_t budget;
        std::vector<Claim> wants;  // want, own limit, weight (1 unless given)
        std::vector<uint64_t> shares;
    };
    // A limit of 0 means none. Wants of 100 and 200 leave 700 of 1000, and 350 on top of each
    // gives 450 and 550. Where 100 is granted in full, the other 900 split 3 to 1 into 675 and
    // 225. The last case shows weights capped at 100: 1010 is then 101 parts of 10, so 1000 and
    // 10.
    const Case cases[] = {
        {"two greedy daemons", 1000, {{U, 0}, {U, 0}}, {500, 500}},
        {"one wants less: the rest goes to the other", 1000, {{100, 0}, {U, 0}}, {100, 900}},
        {"an own limit caps the share", 900, {{U, 200}, {U, 0}, {U, 0}}, {200, 350, 350}},
        {"idle daemons get nothing", 1000, {{0, 0}, {U, 0}, {0, 500}}, {0, 1000, 0}},
        {"wants below the budget: the rest spread on top", 1000, {{100, 0}, {200, 0}}, {450, 550}},
        {"spread on top, but within own limits", 1000, {{100, 150}, {200, 0}}, {150, 850}},
        {"everybody capped below the budget", 1000, {{U, 100}, {U, 200}}, {100, 200}},
        {"a budget that does not divide", 1000, {{U, 0}, {U, 0}, {U, 0}}, {333, 333, 334}},
        {"nobody", 1000, {}, {}},
        {"weights share in proportion", 1000, {{U, 0, 3}, {U, 0, 1}}, {750, 250}},
        {"a weighted daemon that wants less leaves the rest", 1000, {{U, 0, 3}, {100, 0, 1}, {U, 0, 1}},
         {675, 100, 225}},
        {"a weight above the greatest counts as the greatest", 1010, {{U, 0, 1000}, {U, 0, 1}}, {1000, 10}},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> got = FairShares(c.budget, c.wants);
        EXPECT_EQ(got, c.shares) << c.what;
        // The sum may stay below the budget, as when limits of 100 and 200 leave 700 unused. The
        // uint64_t start value makes the addition 64 bits wide.
        EXPECT_LE(std::accumulate(got.begin(), got.end(), uint64_t{0}), c.budget) << c.what;
    }
}

// The arguments after the claims are the newcomer's own limit and weight. It is counted as if it
// wanted all it could get, unlike an idle claim in FairShares, whose share is 0.
TEST(FairShares, ANewcomerIsToldWhatItWouldGet) {
    const uint64_t U = kUnlimited;
    EXPECT_EQ(ShareOfANewcomer(1000, {{U, 0}}, 0, 1), 500u);
    EXPECT_EQ(ShareOfANewcomer(1000, {{U, 0}}, 100, 1), 100u);
    // The claim of 100 is met first, then the greedy one and the newcomer halve the remaining 900.
    EXPECT_EQ(ShareOfANewcomer(1000, {{100, 0}, {U, 0}}, 0, 1), 450u);
    // Four parts against one: 800 of 1000.
    EXPECT_EQ(ShareOfANewcomer(1000, {{U, 0}}, 0, 4), 800u);
    EXPECT_EQ(ShareOfANewcomer(1000, {}, 0, 1), 1000u);
}

TEST(BudgetMessages, OnlyWellFormedMessagesParse) {
    struct Case {
        std::string text;
        bool demand, share;
    };
    // The accepted 1099511627776 is kUnlimited itself, so the bound is inclusive. 4294967296 is
    // 2^32, one past what 32 bits hold. The text with a NUL is built with its length, as a plain
    // literal would end at the NUL.
    const Case cases[] = {
        {"demand 2001 1024 0 0 0", true, false},
        {"demand 2001 1099511627776 0 5 6", true, false},
        {"share 10 0", false, true},
        {"demand 2001 1099511627777 0 0 0", false, false},  // above kUnlimited
        {"demand 4294967296 1 0 0 0", false, false},         // not a uid
        {"demand 2001 1 0 0", false, false},
        {"demand 2001 1 0 0 0 ", false, false},
        {"demand  2001 1 0 0 0", false, false},
        {"demand 2001 -1 0 0 0", false, false},
        {"demand 2001 +1 0 0 0", false, false},
        {"share 1", false, false},
        {"share 1 2 3", false, false},
        {std::string("share 1\0 2", 10), false, false},
        {"", false, false},
        {"share 1 " + std::string(200, '0'), false, false},
    };
    // Both parsers see every text, so a valid demand must also be refused as a share, and the
    // reverse.
    for (const Case& c : cases) {
        Demand d;
        Share s;
        EXPECT_EQ(ParseDemand(c.text.data(), c.text.size(), d), c.demand) << c.text;
        EXPECT_EQ(ParseShare(c.text.data(), c.text.size(), s), c.share) << c.text;
    }
    // Four different numbers, so that a mix-up of fields shows: `down.limit` is the last one
    // written and must come back as 4.
    Demand d{2001, {1, 2}, {3, 4}};
    const std::string text = FormatDemand(d);
    Demand back;
    ASSERT_TRUE(ParseDemand(text.data(), text.size(), back)) << text;
    EXPECT_EQ(back.uid, 2001u);
    EXPECT_EQ(back.down.limit, 4u);
    const std::string share = FormatShare({7, 8});
    Share s;
    ASSERT_TRUE(ParseShare(share.data(), share.size(), s));
    EXPECT_EQ(s, (Share{7, 8}));
}
