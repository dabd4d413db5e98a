// Removal from the local tree, through the stand-in recycle-bin service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "harness.h"
#include "localfs_support.h"
#include "localfsm.h"

using namespace skytest;

namespace {

// Pins down what LocalFSM::Remove does by default with files, folder trees, links and fifos. The
// share starts without a recycle bin, so most tests exercise local deletion; the first one
// switches the bin on per case and scripts a FakeRecycleBin. Results are read from three sides:
// the return code, the error text and what is still in the tree. They have to be checked together,
// because a return of 0 does not always mean that the entry is gone.
class LocalRemove : public ::testing::Test {
protected:
    void SetUp() override {
        SKYTEST_REQUIRE_SANDBOX();
        strRoot = TempDir() + "/sync";
        MakeDir(strRoot);
        ConfigureShare(strRoot, false);
        fsm.reset(new LocalFSM(strRoot.c_str()));
    }
    std::string P(const std::string& id) { return strRoot + id; }

    std::string strRoot;
    std::unique_ptr<LocalFSM> fsm;
};

}  // namespace

TEST_F(LocalRemove, RecycleBinOutcomes) {
    // Error 1 is EPERM. A hang-up without an answer is expected to give this same text, so it
    // counts as a refusal.
    const std::string kRefused = strerror(1);
    struct Case {
        const char* what;
        bool bRecycleBin;
        const char* mode;  // null: no service running
        int rc;
        bool bStays;       // the file is still in the tree
        bool bInBin;       // the service holds it
        // False with a service running means that Remove must not contact it, as on the share
        // without a bin.
        bool bAsked;
        std::string error;
    } cases[] = {
        {"share without recycle bin", false, "take", 0, false, false, false, ""},
        {"service takes the file", true, "take", 0, false, true, true, ""},
        {"service refuses with 1", true, "reply:1", -1, true, false, true, kRefused},
        {"blanks and text around the 1", true, "reply:  1 busy", -1, true, false, true, kRefused},
        {"service fails with 7", true, "reply:7", 0, false, false, true, ""},
        {"service not running", true, nullptr, 0, false, false, false, ""},
        {"service hangs up", true, "hangup", -1, true, false, true, kRefused},
    };
    int i = 0;
    // A refusal or a hang-up keeps the file, while reply 7 or an absent service falls back to
    // deleting it and returns 0. "reply:  1 busy" has to be read as 1, so blanks before the number
    // and text after it do not matter.
    for (const Case& c : cases) {
        // A new name per case, from "/f0.txt" on, keeps a file that stayed behind from affecting
        // the next one.
        std::string id = "/f" + std::to_string(i++) + ".txt";
        WriteFile(P(id), c.what);
        ConfigureShare(strRoot, c.bRecycleBin);
        std::unique_ptr<FakeRecycleBin> service(c.mode ? new FakeRecycleBin(c.mode) : nullptr);
        std::string error;
        StderrCapture capture;
        EXPECT_EQ(fsm->Remove(id.c_str(), error), c.rc) << c.what;
        std::vector<std::string> diag = capture.Messages();
        EXPECT_EQ(Exists(P(id)), c.bStays) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        if (!service) continue;
        EXPECT_EQ(Exists(service->BinDir() + id), c.bInBin) << c.what;
        std::vector<std::string> expected;
        // A request is the character 1 followed directly by the full path, not by the id.
        if (c.bAsked) expected.push_back("1" + P(id));
        EXPECT_EQ(service->Requests(), expected) << c.what;
        if (c.bInBin) {
            EXPECT_TRUE(Contains(diag, "[Recycle_Unlink]: Recv the msg. (0)")) << c.what;
            // -2 is -ENOENT: the local unlink is still tried after the service took the file and
            // finds it gone. Remove returns 0 all the same.
            EXPECT_TRUE(Contains(diag, "Unlink_File " + P(id) + " fail -2")) << c.what;
        }
    }
}

TEST_F(LocalRemove, FolderTreeGoesBottomUp) {
    // A folder can be removed only when it is empty, so c.txt has to go before b, b before a, and
    // a before t.
    MakeDir(P("/t"));
    MakeDir(P("/t/a"));
    MakeDir(P("/t/a/b"));
    WriteFile(P("/t/a/b/c.txt"), "c");
    WriteFile(P("/t/a/x"), "x");
    WriteFile(P("/t/y"), "y");
    std::string error;
    EXPECT_EQ(fsm->Remove("/t", error), 0);
    EXPECT_FALSE(Exists(P("/t")));
    EXPECT_EQ(error, "");
}

TEST_F(LocalRemove, AnEntryTheIteratorSkipsKeepsItsFolders) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*make)(const std::string& path);
    } cases[] = {
        {"thumbs.db", [](const std::string& p) { WriteFile(p, "x"); }},
        {"pipe", [](const std::string& p) { MakeFifo(p); }},
    };
    for (const Case& c : cases) {
        std::string id = std::string("/box-") + c.name;
        MakeDir(P(id));
        MakeDir(P(id + "/inner"));
        WriteFile(P(id + "/inner/a.txt"), "a");
        c.make(P(id + "/inner/" + c.name));
        std::string error;
        // The skipped entry keeps "inner" from being empty, which in turn keeps the outer folder.
        // Removal is not undone on failure: a.txt beside it is already gone.
        EXPECT_EQ(fsm->Remove(id.c_str(), error), -ENOTEMPTY) << c.name;
        EXPECT_EQ(error, strerror(ENOTEMPTY)) << c.name;
        EXPECT_TRUE(Exists(P(id + "/inner/" + c.name))) << c.name;
        EXPECT_FALSE(Exists(P(id + "/inner/a.txt"))) << c.name;
    }
}

TEST_F(LocalRemove, LinksGoButNeverTheirTargets) {
    MakeDir(P("/target"));
    WriteFile(P("/target/keep.txt"), "k");
    WriteFile(P("/file.txt"), "f");
    MakeFifo(P("/pipe"));
    // The targets are relative and resolve from the folder that holds the link, here the root of
    // the tree.
    MakeLink("file.txt", P("/to-file"));
    MakeLink("target", P("/to-folder"));
    MakeLink("missing", P("/dangling"));
    MakeLink("pipe", P("/to-pipe"));
    struct Case {
        const char* id;
        int rc;
        bool bStays;
    } cases[] = {
        {"/to-file", 0, false}, {"/to-folder", 0, false}, {"/dangling", -22, true},
        {"/to-pipe", 0, true},  {"/pipe", 0, true},       {"/no-such", -22, false},
    };
    // -22 is -EINVAL, given both for a dangling link, which stays, and for a name that does not
    // exist. A fifo and a link to one return 0 and yet stay, so the code alone does not tell
    // whether something was removed.
    for (const Case& c : cases) {
        std::string error;
        StderrCapture capture;
        EXPECT_EQ(fsm->Remove(c.id, error), c.rc) << c.id;
        std::vector<std::string> diag = capture.Messages();
        EXPECT_EQ(Exists(P(c.id)), c.bStays) << c.id;
        if (c.rc == -22) {
            EXPECT_TRUE(Contains(diag, "error")) << c.id;
        }
    }
    // Checked after all cases, so removing "/to-file" and "/to-folder" is shown to have left the
    // file and the folder's content alone.
    EXPECT_EQ(ReadFile(P("/file.txt")), "f");
    EXPECT_EQ(ReadFile(P("/target/keep.txt")), "k");
    EXPECT_TRUE(Exists(P("/pipe")));
}
