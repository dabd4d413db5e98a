// What each success writes into the synced tree.
#include <gtest/gtest.h>

#include "planner.h"

namespace sky::sync {
namespace {

LocalNode LocalFile(const std::string& path, uint64_t inode, int64_t size, int64_t mtime) {
    LocalNode n;
    n.path = path, n.kind = NodeKind::File, n.inode = inode, n.size = size, n.mtime_ns = mtime;
    return n;
}

// The size is fixed at 3, the size Planned gives its local file, so the two describe the same
// content length.
RemoteNode RemoteFile(const std::string& path, const std::string& id, const std::string& rev, const std::string& hash) {
    RemoteNode n;
    n.path_display = path, n.id = id, n.rev = rev, n.content_hash = hash, n.size = 3;
    return n;
}

// Carries a local entry, a remote entry and the record made from both, each with recognisable
// values: inode 7 and mtime 70 locally, r1 and h-old remotely. A test can thus tell from the
// result which source a field was taken from.
Action Planned(ActionKind kind) {
    Action a;
    a.kind = kind;
    a.key = "/d/x";
    a.local = LocalFile("/D/x", 7, 3, 70);
    a.remote = RemoteFile("/D/x", "id:old", "r1", "h-old");
    SyncedNode s = SyncedFromPair("/d/x", *a.local, *a.remote);
    a.synced = s;
    return a;
}

// Only the side that the transfer wrote is passed in; the other half comes from the plan. The
// upload therefore pairs r2 with the planned inode 7, and the download pairs the placed inode 9
// with the planned r1.
TEST(SyncedAfter, TransfersRecordTheEntryAsItIsNow) {
    const RemoteNode committed = RemoteFile("/D/x", "id:old", "r2", "h-new");
    SyncedChange up = SyncedAfter(Planned(ActionKind::Upload), std::nullopt, committed);
    // Asserted rather than expected, because put[0] below would be out of range if nothing had
    // been recorded.
    ASSERT_EQ(up.put.size(), 1u);
    EXPECT_EQ(up.put[0].rev, "r2");
    EXPECT_EQ(up.put[0].content_hash, "h-new");
    EXPECT_EQ(up.put[0].inode, 7u);
    EXPECT_EQ(up.put[0].mtime_ns, 70);

    const LocalNode placed = LocalFile("/D/x", 9, 3, 90);
    SyncedChange down = SyncedAfter(Planned(ActionKind::Download), placed, std::nullopt);
    ASSERT_EQ(down.put.size(), 1u);
    EXPECT_EQ(down.put[0].inode, 9u);
    EXPECT_EQ(down.put[0].rev, "r1");
    EXPECT_EQ(down.put[0].local_path, "/D/x");
}

// The action still holds complete planned entries here, so an empty result shows that they are not
// used as a fallback for the missing one.
TEST(SyncedAfter, ATransferWithoutTheNewEntryRecordsNothing) {
    // The planned remote entry is the one replaced: recording it would
    // hide the upload's own content.
    EXPECT_TRUE(SyncedAfter(Planned(ActionKind::Upload), std::nullopt, std::nullopt).put.empty());
    EXPECT_TRUE(SyncedAfter(Planned(ActionKind::Download), std::nullopt, std::nullopt).put.empty());
}

// No new entry is passed for these kinds, so whatever is written comes from the action itself.
// Deletions also clear the records below the key, while Forget removes just the one.
TEST(SyncedAfter, WhatEachOtherKindWrites) {
    struct Row {
        ActionKind kind;
        bool erase;
        bool below;
        size_t puts;
    };
    const Row rows[] = {
        {ActionKind::HashLocal, false, false, 0},   {ActionKind::Conflict, false, false, 0},
        {ActionKind::RecordSynced, false, false, 1}, {ActionKind::Forget, true, false, 0},
        {ActionKind::DeleteLocal, true, true, 0},   {ActionKind::DeleteRemote, true, true, 0},
    };
    for (const Row& r : rows) {
        SyncedChange c = SyncedAfter(Planned(r.kind), std::nullopt, std::nullopt);
        EXPECT_EQ(c.erase.has_value(), r.erase) << ActionKindName(r.kind);
        // The fallback lets rows without an erase pass; where there is one, it must name the
        // action's own key.
        EXPECT_EQ(c.erase.value_or("/d/x"), "/d/x");
        EXPECT_EQ(c.erase_below, r.below) << ActionKindName(r.kind);
        EXPECT_EQ(c.put.size(), r.puts) << ActionKindName(r.kind);
        EXPECT_FALSE(c.rekey) << ActionKindName(r.kind);
    }
}

// The content hash has to survive the mark, because a later plan compares the remaining copy with
// it to see whether that copy changed.
TEST(SyncedAfter, TombstoneKeepsTheRecordAndMarksTheSide) {
    Action a = Planned(ActionKind::Tombstone);
    a.tombstone = SyncedNode::Tombstone::RemoteDeleted;
    SyncedChange c = SyncedAfter(a, std::nullopt, std::nullopt);
    ASSERT_EQ(c.put.size(), 1u);
    EXPECT_EQ(c.put[0].tombstone, SyncedNode::Tombstone::RemoteDeleted);
    EXPECT_EQ(c.put[0].content_hash, "h-old");
}

// A move yields one rekey instruction for the whole subtree instead of a record per child;
// RekeyRecord then applies it to each record.
TEST(SyncedAfter, MovesRekeyTheSubtreeAndKeepWhatItSaysOfContent) {
    Action a = Planned(ActionKind::MoveRemote);
    a.key = "/d";
    a.to_key = "/e/f";
    a.local = LocalFile("/E/F", 7, 0, 0);
    a.remote_target = "/E/F";
    SyncedChange c = SyncedAfter(a, std::nullopt, std::nullopt);
    ASSERT_TRUE(c.rekey);
    EXPECT_EQ(c.rekey->from_key, "/d");
    EXPECT_EQ(c.rekey->to_key, "/e/f");

    SyncedNode child = *Planned(ActionKind::Upload).synced;
    // The old parent is replaced whatever its case: "/D/x" and "/d/x" both keep "/x" and become
    // "/E/F/x", while the key becomes the folded "/e/f/x".
    child.remote_path = "/d/x";  // parents in another case than locally
    SyncedNode moved = RekeyRecord(child, *c.rekey);
    EXPECT_EQ(moved.key, "/e/f/x");
    EXPECT_EQ(moved.local_path, "/E/F/x");
    EXPECT_EQ(moved.remote_path, "/E/F/x");
    EXPECT_EQ(moved.content_hash, "h-old");
    EXPECT_EQ(moved.inode, 7u);
    EXPECT_EQ(moved.mtime_ns, 70);
    EXPECT_EQ(moved.rev, "r1");
}

}  // namespace
}  // namespace sky::sync
