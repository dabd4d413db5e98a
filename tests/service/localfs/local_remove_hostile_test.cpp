// Removal against a tree with links planted in it, a user squatting the
// recycle-bin service's name, and a service that never answers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "harness.h"
#include "localfs_support.h"
#include "localfsm.h"

using namespace skytest;

namespace {

using Clock = std::chrono::steady_clock;

// Checks that LocalFSM::Remove keeps files from being lost when the tree, the recycle-bin service
// or its answer cannot be relied on. The share starts with a bin, and tests reconfigure it, plant
// a link or start a FakeRecycleBin whose mode string scripts the reply. Remove then runs under the
// options in force, and the tests compare its code with what is left on disk. A fake service has
// to stay alive during the call, so loops build it inside the iteration.
class LocalRemoveHostile : public ::testing::Test {
protected:
    void SetUp() override {
        SKYTEST_REQUIRE_SANDBOX();
        strRoot = TempDir() + "/sync";
        MakeDir(strRoot);
        ConfigureShare(strRoot, true);
        fsm.reset(new LocalFSM(strRoot.c_str()));
    }
    std::string P(const std::string& id) { return strRoot + id; }
    // A file of its own for each case.
    std::string NewFile(const std::string& content) {
        // The counter is raised first, so a test's first file is "/f1.txt". gtest builds a new
        // fixture for each test, which starts the count again.
        std::string id = "/f" + std::to_string(++iFiles) + ".txt";
        WriteFile(P(id), content);
        return id;
    }

    std::string strRoot;
    std::unique_ptr<LocalFSM> fsm;
    int iFiles = 0;
};

}  // namespace

TEST_F(LocalRemoveHostile, ALinkInTheTreeNeverLeadsARemovalOutOfIt) {
    // skyloft-dropbox/d -> a private folder: whatever the service says, and
    // on a share without a bin, the file behind the link stays.
    std::string outside = TempDir();
    WriteFile(outside + "/private.txt", "mine");
    MakeLink(outside, P("/d"));
    struct Case {
        const char* what;
        bool bRecycleBin;
        const char* mode;
    } cases[] = {
        {"the service refuses the link", true, "reply:40"},
        {"the service fails otherwise", true, "reply:7"},
        {"no service", true, nullptr},
        {"a share without a bin", false, nullptr},
    };
    for (const Case& c : cases) {
        // Reply 40 is ELOOP on Linux. After reply 7, or with no service, a plain file is by
        // default deleted locally, and on a share without a bin that is the normal way; these
        // paths too must stop at the link with -ELOOP.
        ConfigureShare(strRoot, c.bRecycleBin);
        std::unique_ptr<FakeRecycleBin> service(c.mode ? new FakeRecycleBin(c.mode) : nullptr);
        std::string error;
        EXPECT_EQ(fsm->Remove("/d/private.txt", error), -ELOOP) << c.what;
        EXPECT_EQ(error, strerror(ELOOP)) << c.what;
        EXPECT_EQ(ReadFile(outside + "/private.txt"), "mine") << c.what;
    }
}

TEST_F(LocalRemoveHostile, AUserHoldingTheServiceNameLearnsNothingAndTheFileStays) {
    // Its reply of 0 would claim success. The -1 and the surviving file show that the answer was
    // not believed, and the empty request list that the path was not even sent.
    FakeRecycleBin squatter("reply:0", "mallory");
    std::string id = NewFile("bob's");
    std::string error;
    StderrCapture capture;
    EXPECT_EQ(fsm->Remove(id.c_str(), error), -1);
    EXPECT_EQ(ReadFile(P(id)), "bob's");
    EXPECT_EQ(squatter.Requests(), std::vector<std::string>{}) << "the path went to the squatter";
}

TEST_F(LocalRemoveHostile, AStopOrTheTimeLimitEndsTheWaitForAServiceThatNeverAnswers) {
    FakeRecycleBin service("silent");
    struct Case {
        const char* what;
        int iWaitMs;
        bool bStop;  // set 200 ms after the removal began
        int rc;
    } cases[] = {
        {"a stop", 30000, true, LocalFSM::REMOVE_ABORTED},
        {"the time limit", 300, false, -ETIMEDOUT},
    };
    for (const Case& c : cases) {
        std::atomic<bool> stop{false};
        RemovalOptions options;
        // The options point at this iteration's flag, so they are set anew for each case before
        // Remove is called.
        options.pAbort = &stop;
        options.iWaitMs = c.iWaitMs;
        fsm->SetRemovalOptions(options);
        std::string id = NewFile(c.what);
        std::thread stopper;
        if (c.bStop)
            stopper = std::thread([&] {
                // With a limit of 30000 ms, only this stop at about 200 ms can end the wait within
                // the one second allowed below. In the other case no thread runs and the 300 ms
                // limit has to do it.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                stop = true;
            });
        auto start = Clock::now();
        std::string error;
        EXPECT_EQ(fsm->Remove(id.c_str(), error), c.rc) << c.what;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << c.what;
        // The thread uses the local flag by reference, and destroying a std::thread that is still
        // joinable ends the program, so it is joined before the iteration closes.
        if (stopper.joinable()) stopper.join();
        // Giving up the wait must not lead to a local delete: the file keeps its name and content.
        EXPECT_EQ(ReadFile(P(id)), c.what) << "the service may still take it";
    }
}

TEST_F(LocalRemoveHostile, KeptUnlessRecycledNothingOnAShareWithABinGoesForGood) {
    RemovalOptions options;
    // With this set, a failure of the bin is no longer answered by deleting the file for good.
    // With no service running, the removal now gives -ECONNREFUSED and the file stays, where the
    // default returns 0 and deletes it.
    options.bKeepUnrecycled = true;
    options.iWaitMs = 2000;
    fsm->SetRemovalOptions(options);
    struct Case {
        const char* what;
        bool bRecycleBin;
        const char* mode;  // null: no service running
        int rc;
        bool bStays;
        bool bInBin;
    } cases[] = {
        {"taken into the bin", true, "take", 0, false, true},
        {"a full bin", true, "reply:17", -EEXIST, true, false},
        {"a name too long for the bin", true, "reply:36", -ENAMETOOLONG, true, false},
        {"a bin on another mount", true, "reply:18", -EXDEV, true, false},
        {"a bin that is not a folder", true, "reply:20", -ENOTDIR, true, false},
        {"refused", true, "reply:1", -1, true, false},
        {"hung up", true, "hangup", -1, true, false},
        {"no service", true, nullptr, -ECONNREFUSED, true, false},
        {"a share without a bin", false, nullptr, 0, false, false},
    };
    // The service's error number comes back negated: "reply:17" gives -EEXIST and "reply:18" gives
    // -EXDEV. A share without a bin still deletes, since there is nothing to recycle into.
    for (const Case& c : cases) {
        ConfigureShare(strRoot, c.bRecycleBin);
        std::unique_ptr<FakeRecycleBin> service(c.mode ? new FakeRecycleBin(c.mode) : nullptr);
        std::string id = NewFile(c.what);
        std::string error;
        EXPECT_EQ(fsm->Remove(id.c_str(), error), c.rc) << c.what;
        EXPECT_EQ(Exists(P(id)), c.bStays) << c.what;
        if (service) {
            // The id starts with a slash, so it can be appended to the bin folder: "/f1.txt" is
            // looked for directly below it.
            EXPECT_EQ(Exists(service->BinDir() + id), c.bInBin) << c.what;
        }
    }
}
