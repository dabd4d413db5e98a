// The remote scanner against the fake of the service: a full listing over
// many pages, continuations that bring another device's changes (adds,
// edits, deletions, moves), a reset cursor, and failures that leave the
// tree as it was.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dropbox_api_v2.h"
#include "fake_service.h"
#include "harness.h"
#include "remote_scan.h"

namespace {

using skytest::FakeEntry;
using skytest::FaultRule;
using sky::sync::ContinueRemote;
using sky::sync::ListRemote;
using sky::sync::NodeKind;
using sky::sync::RemoteNode;
using sky::sync::RemoteScanResult;
using sky::sync::RemoteScanStatus;
using sky::sync::RemoteTree;

// Gives each test its own fake service, an account with a small tree, and a client signed in with
// that account's token. Members are destroyed in reverse order, so the client goes before the
// service it talks to.
class RemoteScan : public ::testing::Test {
protected:
    void SetUp() override {
        SKYTEST_REQUIRE_SANDBOX();
        fake_ = std::make_unique<skytest::FakeService>();
        ASSERT_TRUE(fake_->ok()) << fake_->error();
        acct_ = fake_->CreateAccount();
        fsm_ = std::make_unique<DropboxFSM>(acct_.accessToken);
        // Putting a file also creates its parent folders, so the six files and /Empty make twelve
        // entries. At three to a page that is four pages, enough for the scanner to need
        // continuations.
        fake_->Configure(R"({"page_size": 3})");
        for (const char* f : {"/Docs/a.txt", "/Docs/Sub/b.txt", "/Docs/Sub/c.txt", "/Photos/Été/plage.jpg",
                              "/#Recycle/old.txt", "/top.txt"})
            fake_->PutFile(acct_.id, f, std::string("content of ") + f);
        fake_->MakeFolder(acct_.id, "/Empty");
    }

    // The fake's tree as the scanner should hold it.
    void ExpectMatchesFake(const RemoteTree& tree, const std::string& when) {
        // Equal sizes together with every entry being found mean that the two hold the same paths.
        // The size check catches entries the tree should have dropped, the loop those it lacks or
        // holds with old values.
        std::vector<FakeEntry> entries = fake_->Entries(acct_.id);
        EXPECT_EQ(tree.size(), entries.size()) << when;
        for (const FakeEntry& e : entries) {
            auto it = tree.find(e.pathLower);
            // Stops before the end iterator is dereferenced. It leaves only this helper, and the
            // calling test goes on.
            ASSERT_NE(it, tree.end()) << when << ": " << e.pathLower;
            EXPECT_EQ(it->id, e.id) << when << ": " << e.pathLower;
            EXPECT_EQ(it->path_display, e.pathDisplay) << when;
            EXPECT_EQ(it->kind, e.tag == "folder" ? NodeKind::Folder : NodeKind::File) << when << ": " << e.pathLower;
            EXPECT_EQ(it->rev, e.rev) << when << ": " << e.pathLower;
            EXPECT_EQ(it->content_hash, e.contentHash) << when << ": " << e.pathLower;
            EXPECT_EQ(it->size, e.size) << when << ": " << e.pathLower;
            if (e.tag == "file") {
                // A lower bound for files only, so a time that was never filled in and stayed at
                // zero fails here.
                EXPECT_GT(it->server_modified, 1500000000) << when << ": " << e.pathLower;
            }
        }
    }
    // A snapshot by value: later changes to the fake do not alter it, which lets a test compare
    // ids from before a move with those after it.
    std::map<std::string, std::string> IdsByLowerPath() {
        std::map<std::string, std::string> out;
        for (const FakeEntry& e : fake_->Entries(acct_.id)) out[e.pathLower] = e.id;
        return out;
    }

    std::unique_ptr<skytest::FakeService> fake_;
    skytest::FakeAccount acct_;
    std::unique_ptr<DropboxFSM> fsm_;
};

TEST_F(RemoteScan, FullListingOverManyPages) {
    RemoteTree tree;
    RemoteScanResult r = ListRemote(*fsm_, tree);
    ASSERT_EQ(r.status, RemoteScanStatus::Ok) << r.str_error;
    EXPECT_FALSE(r.cursor.empty());
    // Twelve entries at three to a page need at least four pages, so this fails if the page size
    // was not applied.
    EXPECT_GT(r.pages, 3u);
    EXPECT_EQ(r.entries, tree.size());
    ExpectMatchesFake(tree, "full listing");
    EXPECT_EQ(fake_->CountRequests("/2/files/get_metadata"), 0) << "display paths come with the listing";
    // A full listing delivers its result in the tree; the delta is filled only by a continuation.
    EXPECT_TRUE(r.delta.upserted.empty());
}

TEST_F(RemoteScan, ContinuationBringsAnotherDevicesChanges) {
    RemoteTree tree;
    RemoteScanResult listed = ListRemote(*fsm_, tree);
    ASSERT_EQ(listed.status, RemoteScanStatus::Ok) << listed.str_error;
    // Must be taken before the moves below, because the fake lists entries under their current
    // paths.
    std::map<std::string, std::string> ids = IdsByLowerPath();

    fake_->PutFile(acct_.id, "/new.txt", "new");
    fake_->PutFile(acct_.id, "/top.txt", "edited elsewhere");
    fake_->DeleteEntry(acct_.id, "/Docs/a.txt");
    // /Archive does not exist yet, so the move creates it too, and it is expected among the
    // upserted entries.
    fake_->MoveEntry(acct_.id, "/Docs/Sub", "/Archive/Sub 2");
    // The picture has to leave before /Photos is deleted in the next step, otherwise it would be
    // deleted with the folder and there would be no /beach.jpg.
    fake_->MoveEntry(acct_.id, "/Photos/Été/plage.jpg", "/beach.jpg");
    fake_->DeleteEntry(acct_.id, "/Photos");
    fake_->MakeFolder(acct_.id, "/Later");

    // Starts from the cursor of the first listing and updates the same tree in place.
    RemoteScanResult r = ContinueRemote(*fsm_, listed.cursor, tree);
    ASSERT_EQ(r.status, RemoteScanStatus::Ok) << r.str_error;
    EXPECT_NE(r.cursor, listed.cursor);
    ExpectMatchesFake(tree, "after the changes");
    // Moves keep their ids: the engine sees them as moves, not new entries.
    EXPECT_EQ(tree.find("/archive/sub 2/b.txt")->id, ids["/docs/sub/b.txt"]);
    EXPECT_EQ(tree.find("/archive/sub 2")->id, ids["/docs/sub"]);
    EXPECT_EQ(tree.find("/beach.jpg")->id, ids["/photos/été/plage.jpg"]);
    std::vector<std::string> removed = r.delta.removed;
    // The order within the delta is not part of what is tested, so both lists are sorted before
    // they are compared.
    std::sort(removed.begin(), removed.end());
    // A moved or deleted folder is reported with everything below it, and a moved entry appears
    // here under its old path. /docs stays, as only its contents went.
    EXPECT_EQ(removed, (std::vector<std::string>{"/docs/a.txt", "/docs/sub", "/docs/sub/b.txt",
                                                 "/docs/sub/c.txt", "/photos", "/photos/été",
                                                 "/photos/été/plage.jpg"}));
    std::vector<std::string> upserted;
    for (const RemoteNode& n : r.delta.upserted) upserted.push_back(n.path_lower);
    std::sort(upserted.begin(), upserted.end());
    // Seven of these eight paths are new; /top.txt was edited in place and so is not in the
    // removed list. The tree ends with 12 - 7 + 7 = 12 entries.
    EXPECT_EQ(upserted, (std::vector<std::string>{"/archive", "/archive/sub 2", "/archive/sub 2/b.txt",
                                                  "/archive/sub 2/c.txt", "/beach.jpg", "/later", "/new.txt",
                                                  "/top.txt"}));

    // Continuing from the new cursor must not bring the same changes a second time.
    RemoteScanResult quiet = ContinueRemote(*fsm_, r.cursor, tree);
    ASSERT_EQ(quiet.status, RemoteScanStatus::Ok) << quiet.str_error;
    EXPECT_TRUE(quiet.delta.upserted.empty());
    EXPECT_TRUE(quiet.delta.removed.empty());
    ExpectMatchesFake(tree, "nothing changed");
}

TEST_F(RemoteScan, ResetAsksForAFullListing) {
    RemoteTree tree;
    RemoteScanResult listed = ListRemote(*fsm_, tree);
    ASSERT_EQ(listed.status, RemoteScanStatus::Ok);
    // The tree lacks this file until it is listed again, so the final comparison cannot pass on
    // the old contents.
    fake_->PutFile(acct_.id, "/after reset.txt", "x");
    fake_->ResetCursors(acct_.id);
    size_t before = tree.size();

    RemoteScanResult r = ContinueRemote(*fsm_, listed.cursor, tree);
    EXPECT_EQ(r.status, RemoteScanStatus::Reset);
    // No cursor comes back after a reset, as there is no position left to continue from; the
    // caller has to list again.
    EXPECT_TRUE(r.cursor.empty());
    EXPECT_EQ(tree.size(), before);

    // The old tree is passed in as it is, and the comparison below shows that the listing leaves
    // it matching the service.
    RemoteScanResult again = ListRemote(*fsm_, tree);
    ASSERT_EQ(again.status, RemoteScanStatus::Ok);
    ExpectMatchesFake(tree, "listed again");
}

TEST_F(RemoteScan, FailureOnALaterPageChangesNothing) {
    RemoteTree tree;
    RemoteScanResult listed = ListRemote(*fsm_, tree);
    ASSERT_EQ(listed.status, RemoteScanStatus::Ok);
    // Eight files, their new folder and the deletion below do not fit in a page of three, so at
    // least one page can arrive before the fault strikes.
    for (int i = 0; i < 8; ++i) fake_->PutFile(acct_.id, "/batch/" + std::to_string(i), "b");
    fake_->DeleteEntry(acct_.id, "/Docs");
    // A copy to compare with, and the starting point for each failing full listing below.
    RemoteTree before = tree;

    struct Case {
        const char* name;
        FaultRule fault;
        int error;
    } cases[] = {
        {"the service's fault", FaultRule{"server_error", "/2/files/list_folder/continue", 1, 1, 0, "\"status\": 503"},
         -11},
        {"rate limit", FaultRule{"rate_limit", "/2/files/list_folder/continue", 1, 1, 0, "\"retry_after\": 1"}, -11},
        {"expired token", FaultRule{"expired_token", "/2/files/list_folder/continue", 1, 1, 0, ""}, -126},
        {"no answer", FaultRule{"drop", "/2/files/list_folder/continue", -1, 1, 0, ""}, -1},
    };
    for (const Case& c : cases) {
        ASSERT_GT(fake_->AddFault(c.fault), 0) << c.name;
        // Each case reuses the first cursor: a failed continuation must not use it up, or the next
        // case would not see the same changes.
        RemoteScanResult r = ContinueRemote(*fsm_, listed.cursor, tree);
        EXPECT_EQ(r.status, RemoteScanStatus::Failed) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_GE(r.pages, 1u) << c.name << ": the failure came after a page";
        EXPECT_TRUE(r.delta.removed.empty()) << c.name;
        EXPECT_EQ(tree.size(), before.size()) << c.name;
        // /Docs is already deleted on the service. The node is still here because changes from
        // pages that did arrive are not applied unless the whole scan succeeds.
        EXPECT_NE(tree.find("/docs/a.txt"), tree.end()) << c.name;
        // Clearing removes whatever is left of the rule, so the listing below meets only the fault
        // that is added anew for it.
        fake_->ClearFaults();

        // The full listing works on its own copy, so a failure here cannot disturb the tree that
        // the later cases rely on.
        RemoteTree relisted = before;
        ASSERT_GT(fake_->AddFault(c.fault), 0) << c.name;
        // A full listing takes its later pages from the same continue endpoint, so the same fault
        // interrupts it as well.
        RemoteScanResult full = ListRemote(*fsm_, relisted);
        EXPECT_EQ(full.status, RemoteScanStatus::Failed) << c.name;
        EXPECT_EQ(relisted.size(), before.size()) << c.name;
        fake_->ClearFaults();
    }

    // The original cursor still brings every change made since the listing, including those
    // fetched and dropped in the failed attempts.
    RemoteScanResult r = ContinueRemote(*fsm_, listed.cursor, tree);
    ASSERT_EQ(r.status, RemoteScanStatus::Ok) << r.str_error;
    ExpectMatchesFake(tree, "once the service answers again");
}

TEST_F(RemoteScan, MissingFolderIsAFailureNotAnEmptyTree) {
    RemoteTree tree;
    ASSERT_EQ(ListRemote(*fsm_, tree).status, RemoteScanStatus::Ok);
    size_t before = tree.size();
    // If a missing folder passed for an empty listing, the scan would clear the tree and every
    // entry would look deleted. It has to fail and leave the tree at its old size.
    RemoteScanResult r = ListRemote(*fsm_, tree, "/No such folder");
    EXPECT_EQ(r.status, RemoteScanStatus::Failed);
    EXPECT_EQ(r.error, -2);
    EXPECT_EQ(tree.size(), before);
}

}  // namespace
