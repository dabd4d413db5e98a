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

}  // namespace
