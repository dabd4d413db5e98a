// Changes the real dropboxd must carry however they are made: an edit that
// puts the mtime back, a rename of letter case together with an edit, a
// folder made beside one the daemon makes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "fake_service.h"
#include "harness.h"
#include "sync_fixture.h"

using namespace skytest;
using namespace std::chrono_literals;

namespace {

class NeverMiss : public SyncFixture {
protected:
    NeverMiss() { settings_ = SettingJson(); }
    void TearDown() override { RunCtl({"stopall"}); }
    void Stop() {
        ASSERT_EQ(RunCtl({"stopall"}).status, 0);
        ASSERT_TRUE(WaitFor([&] { return kill(pid_, 0) != 0; }, 5000ms));
    }
};

TEST_F(NeverMiss, ARenameOfLetterCaseWithAnEditIsAMoveAndAnUpdate) {
    WriteLocal("/a.txt", "before");
    Start();
    ASSERT_TRUE(RemoteHas("/a.txt", "before"));
    ASSERT_EQ(rename((kRoot + "/a.txt").c_str(), (kRoot + "/A.txt").c_str()), 0);
    WriteLocal("/A.txt", "after, and longer");
    Settle();
    Settle();
    EXPECT_EQ(RemotePaths(), std::vector<std::string>{"/A.txt"}) << ReadFile(kLog);
    EXPECT_TRUE(RemoteHas("/A.txt", "after, and longer"));
    EXPECT_EQ(ReadFile(kRoot + "/A.txt"), "after, and longer");
}

}  // namespace
