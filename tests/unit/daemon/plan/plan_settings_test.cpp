// The user's settings as the planner takes them.
#include <gtest/gtest.h>

#include "diag.h"
#include "plan_settings.h"
#include "sync_world.h"

namespace sky::sync::test {
namespace {

// Converts a user's settings with PlanSettingsFrom and judges them mostly by what PlanSync makes
// of a small World; only the delete guard is read straight from the result. Nothing planned here
// is carried out, so the actions seen are those of a first plan.
TEST(PlanSettingsFrom, DefaultSettingsNeverDelete) {
    Onedrive_Setting user;
    World w;
    w.SyncedFile("/gone-here", "a");
    w.SyncedFile("/gone-there", "b");
    ASSERT_TRUE(w.LocalRemove("/gone-here"));
    ASSERT_TRUE(w.RemoteRemove("/gone-there"));
    Plan p = PlanSync(w.Trees().View(), PlanSettingsFrom(user));
    ASSERT_EQ(p.actions.size(), 2u);
    for (const Action& a : p.actions) EXPECT_EQ(a.kind, ActionKind::Tombstone) << a.key;
}

TEST(PlanSettingsFrom, ListsAndLimitGoAcross) {
    Onedrive_Setting user;
    user.listExPath = {"Private"};
    user.listExExtendName = {"bak"};
    user.listUserDefExtendName = {"part"};
    user.iFileSizeLimit = 10;
    World w;
    ASSERT_TRUE(w.LocalMkdir("/private"));
    ASSERT_TRUE(w.LocalWrite("/private/x", "t1"));
    ASSERT_TRUE(w.LocalWrite("/y.BAK", "t2"));
    ASSERT_TRUE(w.LocalWrite("/z.part", "t3"));
    // One above the limit of 10, while "/small" sits exactly on it and must still be planned. Each
    // other entry falls to one of the lists, in another letter case for "Private" and "bak".
    ASSERT_TRUE(w.LocalWrite("/big", "t4", 11));
    ASSERT_TRUE(w.LocalWrite("/small", "t5", 10));
    const int saved = SetDiagFd(kDiagDrop);
    Plan p = PlanSync(w.Trees().View(), PlanSettingsFrom(user));
    SetDiagFd(saved);
    ASSERT_EQ(p.actions.size(), 1u);
    EXPECT_EQ(p.actions[0].key, "/small");
}

TEST(PlanSettingsFrom, DeleteGuard) {
    const struct {
        int64_t setting;
        // Zero must come through as zero and not turn into the default.
        int64_t plan;
    } rows[] = {{Onedrive_Setting::kDeleteGuardDefault, kDeleteGuardDefault}, {0, 0}, {2500, 2500}};
    for (const auto& r : rows) {
        Onedrive_Setting user;
        user.iDeleteGuard = r.setting;
        EXPECT_EQ(PlanSettingsFrom(user).delete_guard, r.plan) << r.setting;
    }
}

}  // namespace
}  // namespace sky::sync::test
