// Cross-process locks: exclusion between processes, the time-out, release
// on death, odd names, and never leaking into started programs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "harness.h"
#include "plinth.h"

using namespace skytest;
using Clock = std::chrono::steady_clock;

namespace {

// Forks a child that takes the lock, reports through a pipe, then holds it
// for `holdMs` (or until killed).
pid_t HoldInChild(const char* name, int holdMs) {
    int p[2];
    if (pipe(p) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        int fd = -1;
        // Tries for up to one second, then tells the parent whether it holds the lock.
        char ok = Get_File_Lock(name, 1000, &fd) == 0 ? 'y' : 'n';
        (void)!write(p[1], &ok, 1);
        usleep(static_cast<useconds_t>(holdMs) * 1000);
        _exit(0);
    }
    // The parent blocks for the child's byte, so when a pid is returned the lock is already held
    // and the caller can contend for it straight away.
    char c = 0;
    (void)!read(p[0], &c, 1);
    close(p[0]);
    close(p[1]);
    return c == 'y' ? pid : -1;
}

}  // namespace

TEST(FileLock, ExcludesOtherProcessesUntilTimeout) {
    SKYTEST_REQUIRE_SANDBOX();
    // Held for 5000 ms, far beyond the 300 ms time-out below, so the attempt cannot succeed by the
    // holder finishing.
    pid_t holder = HoldInChild("/some/path.json", 5000);
    ASSERT_GT(holder, 0);
    int fd = -1;
    auto start = Clock::now();
    EXPECT_EQ(Get_File_Lock("/some/path.json", 300, &fd), -ENOLCK);
    auto waited = Clock::now() - start;
    EXPECT_EQ(fd, -1);
    // The lower bound leaves 5 ms of slack for clock rounding.
    EXPECT_GE(waited, std::chrono::milliseconds(295));
    EXPECT_LT(waited, std::chrono::milliseconds(1000));
    // Other names are independent, including ones that differ only in "/".
    EXPECT_EQ(Get_File_Lock("/some/path_json", 0, &fd), 0);
    EXPECT_EQ(Release_File_Lock(fd), 0);
    // If "/" were merely rewritten as "%2F", this name would collide with the one being held.
    EXPECT_EQ(Get_File_Lock("/some%2Fpath.json", 0, &fd), 0);
    EXPECT_EQ(Release_File_Lock(fd), 0);
    // SIGKILL gives the holder no chance to release anything itself, and the waitpid makes sure it
    // is gone before the next attempt.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    // The kernel dropped the dead holder's lock.
    EXPECT_EQ(Get_File_Lock("/some/path.json", 2000, &fd), 0);
    EXPECT_EQ(Release_File_Lock(fd), 0);
}

TEST(FileLock, WaiterGetsLockWhenReleased) {
    SKYTEST_REQUIRE_SANDBOX();
    pid_t holder = HoldInChild("alice-.skyloft-dropbox/setting.json", 200);
    ASSERT_GT(holder, 0);
    int fd = -1;
    auto start = Clock::now();
    EXPECT_EQ(Get_File_Lock("alice-.skyloft-dropbox/setting.json", 15000, &fd), 0);
    // The holder lets go after about 200 ms. Finishing below 1500 ms shows that the waiter notices
    // soon, well short of its 15000 ms limit.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500)) << "sleeps between attempts are short";
    EXPECT_EQ(Release_File_Lock(fd), 0);
    waitpid(holder, nullptr, 0);
}

TEST(FileLock, LongNamesAndBadArguments) {
    SKYTEST_REQUIRE_SANDBOX();
    int fd = -1;
    // Both names are 254 bytes and differ only in the last one, so cutting them to a shorter
    // length would make them the same lock and the second call, with no time to wait, would fail.
    const std::string a(254, 'a'), b = std::string(253, 'a') + "b";
    ASSERT_EQ(Get_File_Lock(a.c_str(), 0, &fd), 0);
    int fd2 = -1;
    EXPECT_EQ(Get_File_Lock(b.c_str(), 0, &fd2), 0) << "long names that share a prefix are distinct locks";
    Release_File_Lock(fd2);
    Release_File_Lock(fd);
    EXPECT_EQ(Release_File_Lock(-1), 0);
    EXPECT_EQ(Get_File_Lock(nullptr, 0, &fd), -EINVAL);
    EXPECT_EQ(Get_File_Lock("", 0, &fd), -EINVAL);
}

TEST(FileLock, DescriptorIsNotInherited) {
    SKYTEST_REQUIRE_SANDBOX();
    int fd = -1;
    ASSERT_EQ(Get_File_Lock("inherit-check", 0, &fd), 0);
    // /proc/self is ls itself here, so the listing shows what it inherited. The lock must still be
    // held while it runs, or its absence would prove nothing.
    ProcResult r = skytest::Run({"/bin/ls", "-l", "/proc/self/fd/"});
    Release_File_Lock(fd);
    EXPECT_EQ(r.out.find("lk_inherit-check"), std::string::npos) << r.out;
}
