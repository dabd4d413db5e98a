// The guard on mass deletions in the planner: what it counts, what it holds,
// that everything else goes on, and what a confirmation lets through.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "diag.h"
#include "sync_world.h"

namespace sky::sync::test {
namespace {

// Deletions are switched on in both directions, so that the guard is what holds one back and not a
// setting.
PlanSettings Guarded(int64_t guard = kDeleteGuardDefault) {
    PlanSettings s;
    s.delete_remote = s.delete_local = true;
    s.delete_guard = guard;
    return s;
}

int Count(const Plan& p, ActionKind kind) {
    int n = 0;
    for (const Action& a : p.actions) n += a.kind == kind;
    return n;
}

// Diagnostics are dropped while a test runs, and the former target is put back afterwards, since
// it is shared by the whole process.
class Guard : public ::testing::Test {
protected:
    void SetUp() override { saved_ = SetDiagFd(kDiagDrop); }
    void TearDown() override { SetDiagFd(saved_); }

    // The content token is the folder plus the number, so "/a/f39" holds "/a39", a value the tests
    // below look for.
    void Files(const std::string& folder, int n) {
        if (!folder.empty()) w.SyncedFolder(folder);
        for (int i = 0; i < n; ++i) w.SyncedFile(folder + "/f" + std::to_string(i), folder + std::to_string(i));
    }
    Plan PlanNow(const PlanSettings& s) { return PlanSync(w.Trees().View(), s); }
    // Plans and carries out until a plan is empty.
    Plan SyncAll(const PlanSettings& s) {
        Plan p;
        // Planning has to settle: carrying out a plan must lead to an empty one within ten passes.
        // The plan returned has no actions left but may still name held deletions.
        for (int pass = 0; pass < 10; ++pass) {
            p = w.Step(s, log);
            // The message is put together only when the check fails, so front() is not called on
            // an empty list.
            EXPECT_TRUE(log.failures.empty()) << log.failures.front();
            if (p.actions.empty()) return p;
        }
        ADD_FAILURE() << "no end of planning\n" << w.Dump();
        return p;
    }

    World w;
    ExecLog log;
    int saved_ = 0;
};

TEST_F(Guard, WhatIsCountedAndWhatIsHeld) {
    struct Case {
        const char* what;
        std::function<void(World&)> make;  // the synced tree and the edits
        int64_t guard;
        std::vector<std::string> filters;
        int64_t held_local, held_remote;  // 0, 0: nothing held
        int deletions;                    // deletion actions planned
    };
    // Does the same as the fixture's Files, but on the world of the case.
    auto files = [](World& w, const std::string& folder, int n) {
        if (!folder.empty()) w.SyncedFolder(folder);
        for (int i = 0; i < n; ++i) w.SyncedFile(folder + "/f" + std::to_string(i), folder + std::to_string(i));
    };
    const Case cases[] = {
        {"the folder's content moved away at once",
         [&](World& w) {
             // All 43 files are missing: the removed "/a" counts as its 40 files and the three at
             // the top as one each.
             files(w, "/a", 40);
             files(w, "", 3);
             w.LocalRemove("/a");
             for (int i = 0; i < 3; ++i) w.LocalRemove("/f" + std::to_string(i));
         },
         kDeleteGuardDefault, {}, 0, 43, 0},
        {"2,000 files deleted on the service: a folder counts by its files",
         [&](World& w) {
             files(w, "/big", 2000);
             w.RemoteRemove("/big");
         },
         kDeleteGuardDefault, {}, 2000, 0, 0},
        {"more than 1,000 is held however large the tree",
         [&](World& w) {
             // 1,001 of 8,000 files is about an eighth, which as a share would pass, so it is the
             // fixed number that holds them.
             files(w, "/big", 8000);
             for (int i = 0; i < 1001; ++i) w.RemoteRemove("/big/f" + std::to_string(i));
         },
         kDeleteGuardDefault, {}, 1001, 0, 0},
        {"a quarter of the tree is carried",
         [&](World& w) {
             // 25 of 100 is exactly a quarter and still goes through; a deletion is held only
             // above that.
             files(w, "/a", 100);
             for (int i = 0; i < 25; ++i) w.LocalRemove("/a/f" + std::to_string(i));
         },
         kDeleteGuardDefault, {}, 0, 0, 25},
        {"both sides count together",
         [&](World& w) {
             // 13 of 100 files on one side would pass alone, but 26 together are more than a
             // quarter, and then both sides are held.
             files(w, "/a", 50);
             files(w, "/b", 50);
             for (int i = 0; i < 13; ++i) w.LocalRemove("/a/f" + std::to_string(i));
             for (int i = 0; i < 13; ++i) w.RemoteRemove("/b/f" + std::to_string(i));
         },
         kDeleteGuardDefault, {}, 13, 13, 0},
        {"a small tree is not held for a few deletions",
         [&](World& w) {
             // Three of four files is far above a quarter, yet they are carried: the share alone
             // does not decide in so small a tree.
             files(w, "", 4);
             for (int i = 0; i < 3; ++i) w.LocalRemove("/f" + std::to_string(i));
         },
         kDeleteGuardDefault, {}, 0, 0, 3},
        {"excluded files are neither deleted nor counted",
         [&](World& w) {
             // The filter "/big" also covers "/Big", so case does not matter. That leaves 10
             // deletions among 40 files, exactly a quarter; counted with the excluded 300 they
             // would have been held.
             files(w, "/Big", 300);
             files(w, "/small", 40);
             w.LocalRemove("/Big");
             for (int i = 0; i < 10; ++i) w.LocalRemove("/small/f" + std::to_string(i));
         },
         kDeleteGuardDefault, {"/big"}, 0, 0, 10},
        {"an empty folder counts nothing",
         [&](World& w) {
             // Thirty folders go while the tree has four files, but the count is by files and
             // comes to 0.
             files(w, "", 4);
             for (int i = 0; i < 30; ++i) w.SyncedFolder("/d" + std::to_string(i));
             for (int i = 0; i < 30; ++i) w.RemoteRemove("/d" + std::to_string(i));
         },
         kDeleteGuardDefault, {}, 0, 0, 30},
        {"the setting names the number",
         [&](World& w) {
             // Six deletions are more than the 5 set here, though a share of 6 in 100 would pass
             // under the default.
             files(w, "", 100);
             for (int i = 0; i < 6; ++i) w.LocalRemove("/f" + std::to_string(i));
         },
         5, {}, 0, 6, 0},
        {"0 turns the guard off",
         [&](World& w) {
             // The one planned action is the deletion of the folder, which covers its 40 files.
             files(w, "/a", 40);
             w.LocalRemove("/a");
         },
         0, {}, 0, 0, 1},
        {"a first sync deletes nothing",
         [&](World& w) {
             // These files exist on one side and were never synced, so a missing counterpart means
             // new and not deleted.
             for (int i = 0; i < 200; ++i) w.RemoteWrite("/r" + std::to_string(i), "r" + std::to_string(i));
             for (int i = 0; i < 50; ++i) w.LocalWrite("/l" + std::to_string(i), "l" + std::to_string(i));
         },
         kDeleteGuardDefault, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World world;
        c.make(world);
        PlanSettings s = Guarded(c.guard);
        s.filter_path.insert(c.filters.begin(), c.filters.end());
        Plan p = PlanSync(world.Trees().View(), s);
        EXPECT_EQ(p.held.local, c.held_local);
        EXPECT_EQ(p.held.remote, c.held_remote);
        EXPECT_EQ(p.held.empty(), c.held_local + c.held_remote == 0);
        // A held deletion is left out of the actions, so held cases count 0 here even when the
        // numbers above are large.
        EXPECT_EQ(Count(p, ActionKind::DeleteLocal) + Count(p, ActionKind::DeleteRemote), c.deletions);
    }
}

TEST_F(Guard, HeldDeletionsStayWhileEverythingElseGoesOn) {
    Files("/a", 40);
    ASSERT_TRUE(w.LocalRemove("/a"));
    ASSERT_TRUE(w.LocalWrite("/new.txt", "new"));
    ASSERT_TRUE(w.RemoteWrite("/theirs.txt", "theirs"));
    Plan last = SyncAll(Guarded());
    EXPECT_EQ(w.remote.at("/new.txt").token, "new");
    EXPECT_EQ(w.local.at("/theirs.txt").token, "theirs");
    // Nothing deleted on the service, nothing brought back down.
    EXPECT_EQ(w.remote.at("/a/f39").token, "/a39");
    // The missing folder must not be taken for something to download again while its deletion is
    // held.
    EXPECT_FALSE(w.local.count("/a"));
    EXPECT_EQ(log.done.count(ActionKind::Download), 1u);
    // A removed folder is held as one entry under its own path, while the count gives the 40 files
    // in it.
    ASSERT_EQ(last.held.entries.size(), 1u);
    EXPECT_EQ(last.held.entries[0].path, "/a");
    EXPECT_EQ(last.held.remote, 40);
}

TEST_F(Guard, ConfirmationReleasesExactlyWhatWasHeld) {
    Files("/a", 40);
    Files("/b", 40);
    ASSERT_TRUE(w.LocalRemove("/a"));
    ASSERT_TRUE(w.LocalRemove("/b"));
    PlanSettings s = Guarded();
    Plan held = PlanNow(s);
    // Both folders are confirmed in this state, as two entries of 40 files each.
    ASSERT_EQ(held.held.remote, 80);
    s.confirmed.insert(held.held.entries.begin(), held.held.entries.end());

    // Another device adds a file in /b after the confirmation: /b is no
    // longer what was confirmed and goes back to the usual rules, where its
    // 40 deletions are more than the guard allows alone.
    ASSERT_TRUE(w.RemoteWrite("/b/late.txt", "late"));
    Plan p = PlanNow(s);
    ASSERT_EQ(p.released.size(), 1u);
    EXPECT_EQ(p.released.begin()->key, "/a");
    // Confirmed deletions are not counted against the guard: "/a" goes as one action, and the 40
    // held below are those of "/b" alone.
    EXPECT_EQ(Count(p, ActionKind::DeleteRemote), 1);
    EXPECT_EQ(p.held.remote, 40);
    SyncAll(s);
    EXPECT_FALSE(w.remote.count("/a"));
    EXPECT_EQ(w.remote.at("/b/f0").token, "/b0");
    EXPECT_EQ(w.local.at("/b/late.txt").token, "late");

    // Confirmed again as it is now: carried, and nothing is confirmed after.
    Plan again = PlanNow(s);
    // The set is replaced and not added to, so the entry for "/b" as it was before late.txt does
    // not stay behind.
    s.confirmed = ConfirmedDeletions(again.held.entries.begin(), again.held.entries.end());
    Plan last = SyncAll(s);
    EXPECT_TRUE(last.held.empty());
    EXPECT_TRUE(last.released.empty());
    // Only the files that were deleted locally go. late.txt came in later and was never deleted
    // here, so "/b" must stay on the service to hold it.
    EXPECT_FALSE(w.remote.count("/b/f0"));
    EXPECT_EQ(w.remote.at("/b/late.txt").token, "late");
}

}  // namespace
}  // namespace sky::sync::test
