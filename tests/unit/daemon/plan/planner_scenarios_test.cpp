// The planner over whole trees: what one plan holds (moves as one action,
// folders before their content, deletions of a whole folder as one), and
// where several plans lead, carried out by the in-memory executor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag.h"
#include "names.h"
#include "sync_world.h"

namespace sky::sync::test {
namespace {

// Sets up a synced World, edits one or both sides, and checks either the next plan alone or the
// state after syncing to the end. PlanNow only plans, so it has to come before SyncAll when a test
// wants to see the first plan. SyncAll plans and applies in turn, and adds to one log for the
// whole test, so counts of actions and transfers cover all its passes. The settings default to
// deletions allowed on both sides; tests about held changes pass their own.
PlanSettings AllAllowed() {
    PlanSettings s;
    s.delete_remote = s.delete_local = true;
    return s;
}

std::vector<std::string> Kinds(const Plan& p) {
    std::vector<std::string> out;
    for (const Action& a : p.actions) out.push_back(std::string(ActionKindName(a.kind)) + " " + a.key);
    return out;
}

class Scenario : public ::testing::Test {
protected:
    void SetUp() override { saved_ = SetDiagFd(kDiagDrop); }
    void TearDown() override { SetDiagFd(saved_); }

    // Plans and carries out until a plan is empty; every action must find
    // what was planned.
    int SyncAll(const PlanSettings& settings = AllAllowed()) {
        // The returned number includes the last pass, whose plan is empty: a result of 2 means
        // that one pass did all the work. The failure text is evaluated only when the check fails,
        // so front() isn't called on an empty list.
        for (int pass = 1; pass <= 10; ++pass) {
            Plan p = w.Step(settings, log);
            EXPECT_TRUE(log.failures.empty()) << log.failures.front();
            if (p.actions.empty()) return pass;
        }
        ADD_FAILURE() << "no end of planning\n" << w.Dump();
        return 0;
    }

    Plan PlanNow(const PlanSettings& settings = AllAllowed()) { return PlanSync(w.Trees().View(), settings); }

    int Done(ActionKind k) { return log.done.count(k) ? log.done[k] : 0; }
    int Transfers() { return Done(ActionKind::Upload) + Done(ActionKind::Download); }

    // Makes files + 1 entries, counting the folder. Tokens are distinct within one folder but
    // start again at t0 on each call, so two such folders in one world would hold equal contents.
    void BigFolder(const std::string& path, int files) {
        w.SyncedFolder(path);
        for (int i = 0; i < files; ++i) w.SyncedFile(path + "/f" + std::to_string(i), "t" + std::to_string(i));
    }

    World w;
    ExecLog log;
    int saved_ = 0;
};

TEST_F(Scenario, LocalFolderRenameIsOneRemoteMove) {
    BigFolder("/big", 1000);
    ASSERT_TRUE(w.LocalMove("/big", "/Renamed"));
    Plan p = PlanNow();
    ASSERT_EQ(Kinds(p), (std::vector<std::string>{"MoveRemote /big"}));
    // Keys are folded but targets keep the letter case of the new name, which is what the other
    // side must show.
    EXPECT_EQ(p.actions[0].remote_target, "/Renamed");
    EXPECT_EQ(SyncAll(), 2);
    EXPECT_EQ(Transfers(), 0);
    EXPECT_EQ(w.remote.size(), 1001u);
    EXPECT_EQ(w.remote.at("/renamed/f999").token, "t999");
}

TEST_F(Scenario, RemoteFolderMoveIsOneLocalRename) {
    w.SyncedFolder("/Photos");
    BigFolder("/Photos/2019", 1000);
    ASSERT_TRUE(w.RemoteMkdir("/Archive"));
    ASSERT_TRUE(w.RemoteMove("/Photos/2019", "/Archive/2019"));
    Plan p = PlanNow();
    // The folder it goes into comes first.
    ASSERT_EQ(Kinds(p), (std::vector<std::string>{"CreateLocalFolder /archive", "MoveLocal /photos/2019"}));
    EXPECT_EQ(p.actions[1].local_target, "/Archive/2019");
    SyncAll();
    EXPECT_EQ(Transfers(), 0);
    // The record has to be found under the new key with the inode of the file now there; otherwise
    // the moved files would no longer match their records.
    EXPECT_EQ(w.local.at("/archive/2019/f5").inode, w.synced.at("/archive/2019/f5").inode);
}

TEST_F(Scenario, MovedFolderCarriesAChangeMadeInside) {
    BigFolder("/a", 3);
    ASSERT_TRUE(w.LocalMove("/a", "/b"));
    ASSERT_TRUE(w.LocalWrite("/b/f1", "edited"));
    // The service hasn't seen the move yet, so its edit is still made under "/a", while the local
    // one is made under "/b". Both must end up below "/b".
    ASSERT_TRUE(w.RemoteWrite("/a/f2", "edited remotely"));
    SyncAll();
    EXPECT_EQ(Done(ActionKind::MoveRemote), 1);
    EXPECT_EQ(Done(ActionKind::Upload), 1);
    EXPECT_EQ(Done(ActionKind::Download), 1);
    EXPECT_EQ(w.remote.at("/b/f1").token, "edited");
    EXPECT_EQ(w.local.at("/b/f2").token, "edited remotely");
}

TEST_F(Scenario, MoveIsNoDeletion) {
    w.SyncedFile("/x.txt", "t");
    ASSERT_TRUE(w.LocalMove("/x.txt", "/y.txt"));
    // Deletions are off by default. If the move were planned as a deletion plus a new file, the
    // old name would stay on the service.
    PlanSettings no_deletions;
    EXPECT_EQ(Kinds(PlanNow(no_deletions)), (std::vector<std::string>{"MoveRemote /x.txt"}));
}

TEST_F(Scenario, FolderDeletedWholeIsOneAction) {
    BigFolder("/old", 500);
    ASSERT_TRUE(w.LocalRemove("/old"));
    EXPECT_EQ(Kinds(PlanNow()), (std::vector<std::string>{"DeleteRemote /old"}));
    SyncAll();
    EXPECT_TRUE(w.remote.empty());
    EXPECT_TRUE(w.synced.empty());
}

TEST_F(Scenario, DeletedFolderComesBackForARemoteEdit) {
    BigFolder("/p", 3);
    ASSERT_TRUE(w.LocalRemove("/p"));
    ASSERT_TRUE(w.RemoteWrite("/p/f1", "kept"));
    Plan p = PlanNow();
    // "/p/f1" was edited remotely, so the folder can't go as one deletion: it's created again
    // here, the edited file comes down, and the two untouched files are deleted one by one. The
    // comparison includes the order, with f2 before f0.
    EXPECT_EQ(Kinds(p), (std::vector<std::string>{"CreateLocalFolder /p", "Download /p/f1", "DeleteRemote /p/f2",
                                                  "DeleteRemote /p/f0"}));
    SyncAll();
    EXPECT_EQ(w.local.at("/p/f1").token, "kept");
    EXPECT_EQ(w.remote.size(), 2u);
}

TEST_F(Scenario, ExcludedEntryKeepsItsFolder) {
    w.SyncedFolder("/p");
    w.SyncedFile("/p/a", "ta");
    ASSERT_TRUE(w.LocalWrite("/p/big.iso", "big", 100));
    ASSERT_TRUE(w.RemoteRemove("/p"));
    PlanSettings s = AllAllowed();
    s.size_limit = 50;
    // The iso, at 100 over a limit of 50, is excluded and must stay, so the plan deletes "/p/a"
    // but not "/p" itself, which still holds it.
    EXPECT_EQ(Kinds(PlanNow(s)), (std::vector<std::string>{"DeleteLocal /p/a"}));
    SyncAll(s);
    EXPECT_TRUE(w.local.count("/p/big.iso"));
    EXPECT_TRUE(w.local.count("/p"));
}

TEST_F(Scenario, NewFoldersComeBeforeWhatGoesInThem) {
    ASSERT_TRUE(w.LocalMkdir("/n"));
    ASSERT_TRUE(w.LocalMkdir("/n/m"));
    ASSERT_TRUE(w.LocalWrite("/n/m/f", "t1"));
    ASSERT_TRUE(w.LocalWrite("/n/g", "t2"));
    // By key alone "/n/g" would come before "/n/m"; both folders are nevertheless created before
    // the first upload.
    EXPECT_EQ(Kinds(PlanNow()), (std::vector<std::string>{"CreateRemoteFolder /n", "CreateRemoteFolder /n/m",
                                                          "Upload /n/g", "Upload /n/m/f"}));
}

TEST_F(Scenario, ConflictKeepsBothUnderTheNextFreeName) {
    w.SyncedFile("/Report.txt", "base");
    ASSERT_TRUE(w.LocalWrite("/Report.txt", "mine"));
    ASSERT_TRUE(w.RemoteWrite("/Report.txt", "theirs"));
    // The number (1) is taken on the service only, and in lower case, and (2) on the disk only. A
    // name must be free on both sides in any letter case, so the local version ends up at (3).
    ASSERT_TRUE(w.RemoteWrite("/report(1).txt", "taken"));
    ASSERT_TRUE(w.LocalWrite("/Report(2).txt", "taken too"));
    SyncAll();
    EXPECT_EQ(w.local.at("/report.txt").token, "theirs");
    EXPECT_EQ(w.local.at("/report(3).txt").token, "mine");
    EXPECT_EQ(w.local.at("/report(3).txt").path, "/Report(3).txt");
    EXPECT_EQ(w.remote.at("/report(3).txt").token, "mine");
    EXPECT_EQ(w.remote.at("/report.txt").token, "theirs");
}

TEST_F(Scenario, FileAgainstFolderKeepsBoth) {
    w.SyncedFile("/x", "base");
    ASSERT_TRUE(w.LocalRemove("/x"));
    ASSERT_TRUE(w.LocalMkdir("/x"));
    ASSERT_TRUE(w.LocalWrite("/x/inside", "mine"));
    ASSERT_TRUE(w.RemoteWrite("/x", "theirs"));
    SyncAll();
    // The remote file takes the name, and the local folder moves aside with its content.
    EXPECT_EQ(w.local.at("/x").token, "theirs");
    EXPECT_EQ(w.remote.at("/x(1)/inside").token, "mine");
    EXPECT_EQ(w.local.at("/x(1)/inside").token, "mine");
}

TEST_F(Scenario, DeletionNotCarriedStaysUntilTheCopyChanges) {
    w.SyncedFile("/keep", "v1");
    ASSERT_TRUE(w.LocalRemove("/keep"));
    PlanSettings s;  // deletions off
    SyncAll(s);
    EXPECT_EQ(w.remote.at("/keep").token, "v1");
    EXPECT_FALSE(w.local.count("/keep"));
    // An empty plan shows that the held deletion has settled and neither repeats nor brings the
    // file back. Only the new remote version below does that.
    EXPECT_TRUE(PlanNow(s).actions.empty());
    ASSERT_TRUE(w.RemoteWrite("/keep", "v2"));
    SyncAll(s);
    EXPECT_EQ(w.local.at("/keep").token, "v2");
}

TEST_F(Scenario, UploadsOffKeepLocalChangesPending) {
    w.SyncedFile("/a", "v1");
    ASSERT_TRUE(w.LocalWrite("/a", "v2"));
    ASSERT_TRUE(w.LocalWrite("/b", "new"));
    ASSERT_TRUE(w.LocalMkdir("/d"));
    PlanSettings s = AllAllowed();
    s.upload = false;
    SyncAll(s);
    EXPECT_EQ(w.remote.at("/a").token, "v1");
    EXPECT_EQ(w.remote.size(), 1u);
    Plan p = PlanNow(s);
    EXPECT_TRUE(p.actions.empty());
    // The changed file, the new file and the new folder each count once.
    EXPECT_EQ(p.pending.upload, 3);
}

TEST_F(Scenario, TouchedFileIsHashedNotUploaded) {
    w.SyncedFile("/a", "same");
    ASSERT_TRUE(w.LocalTouch("/a"));
    // A touch alone doesn't tell whether the content changed, so hashing comes first. The equal
    // hash then leads to a record with the new mtime instead of an upload.
    EXPECT_EQ(Kinds(PlanNow()), (std::vector<std::string>{"HashLocal /a"}));
    SyncAll();
    EXPECT_EQ(Transfers(), 0);
    EXPECT_EQ(Done(ActionKind::RecordSynced), 1);
    EXPECT_EQ(w.synced.at("/a").mtime_ns, w.local.at("/a").mtime_ns);
}

TEST_F(Scenario, CaseRenameOfAFolderFollowsOnTheService) {
    BigFolder("/docs", 3);
    ASSERT_TRUE(w.LocalMove("/docs", "/Docs"));
    // Both spellings fold to the key "/docs", so the rename shows only in the stored paths, and
    // those of the files inside must follow as well.
    EXPECT_EQ(Kinds(PlanNow()), (std::vector<std::string>{"MoveRemote /docs"}));
    EXPECT_EQ(SyncAll(), 2);
    EXPECT_EQ(w.remote.at("/docs/f1").path, "/Docs/f1");
    EXPECT_EQ(w.synced.at("/docs/f1").local_path, "/Docs/f1");
}

// A rename of letter case together with an edit, on either side: the rename
// goes first as a move, the content after it, and both sides end with the
// renamed name and the new content.
TEST_F(Scenario, CaseRenameWithAnEditIsAMoveThenAnUpdate) {
    struct Row {
        const char* what;
        bool renamed_here, edited_here;
        const char* first;  // the first plan's only action
    };
    const Row rows[] = {
        {"renamed and edited here", true, true, "MoveRemote /a.txt"},
        {"renamed here, edited there", true, false, "MoveRemote /a.txt"},
        {"renamed there, edited here", false, true, "MoveLocal /a.txt"},
        {"renamed and edited there", false, false, "MoveLocal /a.txt"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The rows share one fixture, so world and log start afresh; otherwise "/a.txt" and its
        // record would be left from the row before.
        w = World();
        log = ExecLog();
        w.SyncedFile("/a.txt", "before");
        ASSERT_TRUE(r.renamed_here ? w.LocalMove("/a.txt", "/A.txt") : w.RemoteMove("/a.txt", "/A.txt"));
        const char* here = r.renamed_here ? "/A.txt" : "/a.txt";
        ASSERT_TRUE(r.edited_here ? w.LocalReplace(here, "after") : w.RemoteWrite("/a.txt", "after"));
        // With the hash marked as known, the first plan can be the move alone, without a HashLocal
        // beside it.
        w.local.at("/a.txt").hashed = true;
        EXPECT_EQ(Kinds(PlanNow()), std::vector<std::string>{r.first});
        SyncAll();
        EXPECT_EQ(w.local.at("/a.txt").path, "/A.txt");
        EXPECT_EQ(w.remote.at("/a.txt").path, "/A.txt");
        EXPECT_EQ(w.local.at("/a.txt").token, "after");
        EXPECT_EQ(w.remote.at("/a.txt").token, "after");
    }
}

TEST_F(Scenario, BothMovedTheSameWayTransferNothing) {
    BigFolder("/a", 5);
    ASSERT_TRUE(w.LocalMove("/a", "/b"));
    ASSERT_TRUE(w.RemoteMove("/a", "/b"));
    SyncAll();
    EXPECT_EQ(Transfers(), 0);
    // The folder and its five files, so no record is left under "/a".
    EXPECT_EQ(w.synced.size(), 6u);
    EXPECT_TRUE(w.synced.count("/b/f4"));
}

TEST_F(Scenario, NfdNamesGoUpInNfc) {
    // This is an e followed by a combining accent; the service gets the single composed character.
    // Both fold to one key, and the final empty plan shows that the difference in bytes isn't
    // taken for a rename.
    const std::string nfd = "/cafe\xcc\x81";
    ASSERT_TRUE(w.LocalWrite(nfd, "t"));
    SyncAll();
    EXPECT_EQ(w.remote.at(FoldKey(nfd)).path, "/caf\xc3\xa9");
    EXPECT_EQ(w.local.at(FoldKey(nfd)).path, nfd);  // the disk keeps its bytes
    EXPECT_TRUE(PlanNow().actions.empty());
}

}  // namespace
}  // namespace sky::sync::test
