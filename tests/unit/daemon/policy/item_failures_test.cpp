// The clock of items that keep failing: three strikes, then a wait of the
// item's own that doubles; a refusal waits at once; a change is tried at once.
#include "item_failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using sky::sync::ItemFailures;

namespace {

const int64_t kFirst = ItemFailures::kFirstWaitMs;

// One step of a story: at `at` ms, either a failure of /a with `mark`
// (refused or not) or a look whether /a may be tried, and what is expected.
struct Step {
    int64_t at;
    enum { Fail, Refuse, Try } what;
    const char* mark;
    bool expect;  // Fail/Refuse: waits on its own clock now; Try: may be tried
};

struct Story {
    const char* name;
    std::vector<Step> steps;
};

}  // namespace

TEST(ItemFailures, StrikesWaitsAndChanges) {
    const Story stories[] = {
        {"the first two failures wait for nobody",
         {{0, Step::Fail, "v1", false}, {1, Step::Try, "v1", true}, {2, Step::Fail, "v1", false},
          {3, Step::Try, "v1", true}}},
        {"the third waits its own time, then is tried once",
         {{0, Step::Fail, "v1", false}, {0, Step::Fail, "v1", false}, {100, Step::Fail, "v1", true},
          {100 + kFirst - 1, Step::Try, "v1", false}, {100 + kFirst, Step::Try, "v1", true},
          {100 + kFirst + 1, Step::Try, "v1", false}}},
        {"each failure after doubles the wait",
         {{0, Step::Fail, "v1", false}, {0, Step::Fail, "v1", false}, {0, Step::Fail, "v1", true},
          {kFirst, Step::Try, "v1", true}, {kFirst, Step::Fail, "v1", true},
          {3 * kFirst - 1, Step::Try, "v1", false}, {3 * kFirst, Step::Try, "v1", true}}},
        {"another version is tried at once and counts afresh",
         {{0, Step::Fail, "v1", false}, {0, Step::Fail, "v1", false}, {0, Step::Fail, "v1", true},
          {1, Step::Try, "v2", true}, {1, Step::Fail, "v2", false}, {2, Step::Try, "v2", true}}},
        {"a refusal waits from the first",
         {{0, Step::Refuse, "v1", true}, {kFirst * 100, Step::Try, "v1", false},
          {ItemFailures::kRefusedWaitMs, Step::Try, "v1", true}, {ItemFailures::kRefusedWaitMs + 1, Step::Try, "v1", false}}},
        {"a refused item that changed is tried at once",
         {{0, Step::Refuse, "v1", true}, {5, Step::Try, "v2", true}}},
    };
    for (const Story& story : stories) {
        ItemFailures f;
        for (size_t i = 0; i < story.steps.size(); ++i) {
            const Step& s = story.steps[i];
            bool got = s.what == Step::Try ? f.Take("/a", s.mark, s.at)
                                           : f.Failed("/a", "/A", s.mark, s.what == Step::Refuse, s.at);
            EXPECT_EQ(got, s.expect) << story.name << ", step " << i;
        }
    }
}

TEST(ItemFailures, DeadlinesRescanAndForgetting) {
    ItemFailures f;
    EXPECT_EQ(f.NextDue(), 0);
    for (int i = 0; i < 3; ++i) f.Failed("/a", "/A", "v", false, 1000);
    f.Failed("/r", "/R", "v", true, 1000);
    f.Failed("/b", "/B", "v", false, 1000);  // one strike: not waiting
    EXPECT_EQ(f.NextDue(), 1000 + kFirst);
    EXPECT_TRUE(f.Waiting("/a"));
    EXPECT_FALSE(f.Waiting("/b"));

    // A fresh look asked for: what may be cured is due now, a refusal is not.
    f.RetryNow(2000);
    EXPECT_EQ(f.NextDue(), 2000);
    EXPECT_TRUE(f.Take("/a", "v", 2000));
    EXPECT_FALSE(f.Take("/r", "v", 2000));
    EXPECT_EQ(f.NextDue(), 2000 + kFirst) << "taken: its next wait has begun";

    // Keys no longer planned are forgotten, and their items given back.
    EXPECT_EQ(f.Retain({"/a", "/b"}), (std::vector<std::string>{"/R"}));
    EXPECT_TRUE(f.Take("/r", "v", 2000));
    f.Succeeded("/a");
    EXPECT_FALSE(f.Waiting("/a"));
    EXPECT_EQ(f.NextDue(), 0);
}
