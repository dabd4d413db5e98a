// The monitor's own bookkeeping with the time passed in: sessions expire
// when idle, OAuth states are good once and for ten minutes, one user
// cannot fill the table, and failed sign-ins are counted per name and per
// address within the minute.
#include <gtest/gtest.h>

#include <set>

#include "sessions.h"
#include "signin_limit.h"

using namespace sky::web;

TEST(Sessions, IdleExpiryAndStates) {
    SessionTable t(100);
    std::string csrf;
    const std::string id = t.Create("alice", 1000, &csrf);
    ASSERT_EQ(id.size(), 64u);
    ASSERT_EQ(csrf.size(), 64u);
    EXPECT_NE(id, csrf);
    ASSERT_TRUE(t.Use(id, 1100));             // idle exactly the limit
    EXPECT_EQ(t.Use(id, 1150)->user, "alice");  // and the clock restarts
    EXPECT_FALSE(t.Use(id, 1251)) << "idle past the limit";
    EXPECT_FALSE(t.Use(id, 1252)) << "and gone for good";

    const std::string live = t.Create("bob", 2000, &csrf);
    struct Case {
        const char* what;
        time_t made, taken;
        bool good;
    };
    for (const Case& c : {Case{"at once", 2000, 2001, true}, Case{"just in time", 2000, 2599, true},
                          Case{"expired", 2000, 2600, false}}) {
        SessionTable fresh(100000);
        const std::string s = fresh.Create("bob", c.made, &csrf);
        const std::string state = fresh.NewState(s, c.made);
        auto got = fresh.TakeState(state, c.taken);
        EXPECT_EQ(got.has_value(), c.good) << c.what;
        if (got) {
            EXPECT_EQ(*got, s) << c.what;
        }
        EXPECT_FALSE(fresh.TakeState(state, c.made + 1)) << c.what << ": spent either way";
    }
    EXPECT_EQ(t.NewState("no such session", 2000), "");
    EXPECT_FALSE(t.TakeState("", 2000));
    EXPECT_TRUE(t.Use(live, 2001));
}

TEST(Sessions, OneUserCannotFillTheTable) {
    SessionTable t(1000000);
    std::string csrf;
    const std::string bobs = t.Create("bob", 1, &csrf);
    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i) ids.insert(t.Create("mallory", 10 + i, &csrf));
    EXPECT_EQ(ids.size(), 100u) << "every id fresh";
    EXPECT_EQ(t.Size(), SessionTable::kPerUser + 1);
    EXPECT_TRUE(t.Use(bobs, 200)) << "another user's session stays";
}

TEST(SignInLimit, FiveFailuresAMinutePerNameAndPerAddress) {
    SignInLimit l;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(l.RetryAfter("carol", "10.0.0.1", 100 + i), 0) << i;
        l.Failed("carol", "10.0.0.1", 100 + i);
    }
    EXPECT_EQ(l.RetryAfter("carol", "10.0.0.9", 110), 50) << "the name, from anywhere";
    EXPECT_EQ(l.RetryAfter("dave", "10.0.0.1", 110), 50) << "the address, for any name";
    EXPECT_EQ(l.RetryAfter("dave", "10.0.0.9", 110), 0);
    EXPECT_EQ(l.RetryAfter("carol", "10.0.0.9", 159), 1);
    EXPECT_EQ(l.RetryAfter("carol", "10.0.0.9", 160), 0) << "the oldest failure is a minute old";
    // Made-up names do not grow the book without bound.
    for (int i = 0; i < 20000; ++i) l.Failed("u" + std::to_string(i), "10.0.1.1", 1000);
    EXPECT_EQ(l.RetryAfter("u19999", "10.0.0.2", 1001), 0) << "one failure of its own";
}
