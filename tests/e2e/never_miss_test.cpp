// Changes the real dropboxd must carry however they are made: a file
// rewritten while it goes up, an edit that puts the mtime back, a rename of
// letter case together with an edit, a folder made beside one the daemon
// makes.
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

// Rewrites the file in place (same inode, same size) and puts its times
// back as they were, as some tools and restores do.
void EditKeepingTimes(const std::string& path, const std::string& content) {
    struct stat before;
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    ASSERT_EQ(static_cast<size_t>(before.st_size), content.size());
    int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    struct stat after;
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

class NeverMiss : public SyncFixture {
protected:
    NeverMiss() { settings_ = SettingJson(); }
    void TearDown() override { RunCtl({"stopall"}); }
    void Stop() {
        ASSERT_EQ(RunCtl({"stopall"}).status, 0);
        ASSERT_TRUE(WaitFor([&] { return kill(pid_, 0) != 0; }, 5000ms));
    }
};

TEST_F(NeverMiss, AnEditThatPutsTheTimesBackIsCarried) {
    WriteLocal("/running.txt", "first version");
    WriteLocal("/stopped.txt", "first version");
    Start();
    ASSERT_TRUE(RemoteHas("/running.txt", "first version"));

    // While it runs.
    EditKeepingTimes(kRoot + "/running.txt", "other version");
    Settle();
    EXPECT_TRUE(RemoteHas("/running.txt", "other version")) << ReadFile(kLog);

    // While it is stopped.
    Stop();
    EditKeepingTimes(kRoot + "/stopped.txt", "other version");
    Start();
    Settle();
    EXPECT_TRUE(RemoteHas("/stopped.txt", "other version")) << ReadFile(kLog);
}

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

// Folders the user makes in one the daemon has just made for the
// service's: watched and looked at, whatever the moment, so every file
// written in them goes up without a rescan.
TEST_F(NeverMiss, AFolderMadeInOneTheDaemonJustMadeIsWatched) {
    Start();
    for (int i = 0; i < 2; ++i) {
        const std::string parent = "/P" + std::to_string(i);
        ASSERT_TRUE(fake_.MakeFolder(account_.id, parent));
        // As soon as it is there, a folder in it and a file in that.
        struct stat st;
        ASSERT_TRUE(WaitFor([&] { return lstat((kRoot + parent).c_str(), &st) == 0; }, 20000ms)) << ReadFile(kLog);
        MakeDirAs(kRoot + parent + "/new");
        WriteLocal(parent + "/new/first.txt", "first");
        ASSERT_TRUE(WaitFor([&] { return RemoteHas(parent + "/new/first.txt", "first"); }, 20000ms))
            << parent << "\n" << ReadFile(kLog);
        WriteLocal(parent + "/new/second.txt", "second");
        EXPECT_TRUE(WaitFor([&] { return RemoteHas(parent + "/new/second.txt", "second"); }, 20000ms))
            << parent << "\n" << ReadFile(kLog);
    }
}

// A file rewritten while it goes up through a session: the service ends
// with one version or the other, never bytes of both, and then the new one.
TEST_F(NeverMiss, AFileRewrittenWhileItGoesUpIsNeverCommittedMixed) {
    const size_t kSize = 30u << 20;  // three fragments
    const std::string older(kSize, 'o'), newer(kSize, 'n');
    SyncSettings s;
    s.upload_limit = 4096;
    Configure(s);
    WriteLocal("/big.bin", older);
    const long long mark = fake_.LogMark();
    Launch();
    ASSERT_TRUE(WaitFor([&] { return fake_.CountRequests("/2/files/upload_session/start", mark) > 0; }))
        << ReadFile(kLog);
    // The first fragment is in; the rest is read from the new content.
    {
        int fd = open((kRoot + "/big.bin").c_str(), O_WRONLY | O_NOFOLLOW);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, newer.data(), newer.size()), static_cast<ssize_t>(newer.size()));
        close(fd);
    }
    skytest::Age(kRoot + "/big.bin");
    ASSERT_TRUE(WaitFor([&] { return fake_.Metadata(account_.id, "/big.bin") != nullptr; }, 60000ms))
        << ReadFile(kLog);
    const std::string first = fake_.Content(account_.id, "/big.bin");
    EXPECT_TRUE(first == older || first == newer) << "a commit of bytes of both versions";
    Settle();
    EXPECT_TRUE(WaitFor([&] { return RemoteHas("/big.bin", newer); }, 60000ms)) << ReadFile(kLog);
}

// A rename of letter case only, made on either side while the service
// refuses or loses answers: both sides end with the new name. The service
// lists no such rename to a listing continued from a cursor.
TEST_F(NeverMiss, ACaseOnlyRenameConvergesBothWaysThroughFaults) {
    const std::string lower = "/caf\xc3\xa9.txt", upper = "/CAF\xc3\x89.TXT";
    struct Row {
        const char* what;
        bool here;  // renamed in the folder, or on the service
        std::vector<std::string> faults;
    };
    const Row rows[] = {
        {"here, the move's answer lost then refused", true,
         {R"({"kind": "drop", "at": "answer", "endpoint": "/2/files/move_v2", "count": 1})",
          R"({"kind": "rate_limit", "endpoint": "/2/files/move_v2", "count": 1})"}},
        {"on the service, listings failing", false,
         {R"({"kind": "server_error", "endpoint": "/2/files/list_folder*", "count": 2})"}},
    };
    Start();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fake_.ClearFaults();
        WriteLocal(lower, r.what);
        Settle();
        ASSERT_TRUE(RemoteHas(lower, r.what));
        for (const std::string& f : r.faults) fake_.AddFault(f);
        if (r.here) ASSERT_EQ(rename((kRoot + lower).c_str(), (kRoot + upper).c_str()), 0);
        else ASSERT_TRUE(fake_.MoveEntry(account_.id, lower, upper));
        const bool converged = WaitFor(
            [&] {
                Settle();
                return Exists(kRoot + upper) && !Exists(kRoot + lower) &&
                       RemotePaths() == std::vector<std::string>{upper};
            },
            30000ms);
        EXPECT_TRUE(converged) << ::testing::PrintToString(RemotePaths()) << "\n" << ReadFile(kLog);
        EXPECT_EQ(ReadFile(kRoot + upper), r.what);
        unlink((kRoot + upper).c_str());
        Settle();
    }
}

}  // namespace
