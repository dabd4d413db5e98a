// The shared system helpers: errno as a result, handle owners that close
// what they hold, and MakeDirs, which creates a folder with its ancestors
// or says why it cannot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "harness.h"
#include "sys_handles.h"
#include "sys_result.h"

namespace {

// F_GETFD changes nothing and fails for a number that is not an open descriptor.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// stat follows links, so a link to a folder counts as one and a dangling link doesn't; the
// MakeDirs table relies on both.
bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// A set errno wins over the caller's fallback: EACCES with -ENOENT gives -EACCES. The fallback
// counts only when errno is 0, and without one the result is -1.
TEST(ErrnoResult, NegatesErrnoOrGivesTheResultForNothing) {
    struct Case {
        int iErrno;
        int iNone;  // 0: the default
        int rc;
    };
    const Case cases[] = {
        {ENOENT, 0, -ENOENT},
        {0, 0, -1},
        {0, -ENOENT, -ENOENT},
        {EACCES, -ENOENT, -EACCES},
    };
    for (const Case& c : cases) {
        errno = c.iErrno;
        EXPECT_EQ(c.iNone ? sky::ErrnoResult(c.iNone) : sky::ErrnoResult(), c.rc) << c.iErrno << " " << c.iNone;
    }
}

TEST(HandleOwners, CloseWhatTheyHoldWhenTheyEnd) {
    const std::string dir = skytest::TempDir();
    skytest::WriteFile(dir + "/f", "x");
    struct Case {
        const char* what;
        std::function<int()> open;  // opens inside an owner's scope, gives its descriptor
    };
    const Case cases[] = {
        {"UniqueDir",
         [&] {
             sky::UniqueDir d(opendir(dir.c_str()));
             return d ? dirfd(d.get()) : -1;
         }},
        {"UniqueFile",
         [&] {
             sky::UniqueFile f(fopen((dir + "/f").c_str(), "re"));
             return f ? fileno(f.get()) : -1;
         }},
    };
    for (const Case& c : cases) {
        // The owner ends as the lambda returns, so only the bare number is left. It is checked
        // before anything else is opened, as a new file could take the same number.
        int fd = c.open();
        ASSERT_GE(fd, 0) << c.what;
        EXPECT_FALSE(IsOpen(fd)) << c.what << " left its descriptor open";
    }
}

// Runs the rows in order on one tree. "/link/new/deeper" goes through the link, so its folders
// have to appear under "have", which is checked after the loop.
TEST(MakeDirs, CreatesMissingAncestorsOrSaysWhy) {
    const std::string dir = skytest::TempDir();
    skytest::WriteFile(dir + "/file", "x");
    ASSERT_EQ(mkdir((dir + "/have").c_str(), 0755), 0);
    ASSERT_EQ(symlink("have", (dir + "/link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir + "/dangling").c_str()), 0);
    struct Case {
        std::string path;
        int rc;
    };
    const Case cases[] = {
        {dir + "/a/b/c", 0},
        {dir + "/have", 0},
        {dir + "/t//u/", 0},
        {dir + "/link", 0},
        {dir + "/link/new/deeper", 0},
        {dir + "/file", -ENOTDIR},
        {dir + "/file/below", -ENOTDIR},
        {dir + "/dangling", -ENOENT},
        {"", -EINVAL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sky::MakeDirs(c.path.c_str(), 0750), c.rc) << c.path;
        // Success has to leave a folder at the path, and failure must not.
        EXPECT_EQ(IsFolder(c.path), c.rc == 0) << c.path;
    }
    EXPECT_TRUE(IsFolder(dir + "/have/new/deeper")) << "made through the link";
    EXPECT_EQ(sky::MakeDirs(nullptr, 0750), -EINVAL);

    // 0777 without the bits of 027 is 0750, expected for the ancestor m1 as well as for m2. The
    // mask belongs to the whole process, so it is put back before the checks.
    mode_t mask = umask(027);
    EXPECT_EQ(sky::MakeDirs((dir + "/m1/m2").c_str(), 0777), 0);
    umask(mask);
    for (const char* p : {"/m1", "/m1/m2"}) {
        struct stat st;
        ASSERT_EQ(stat((dir + p).c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 07777, 0750u) << p << ": the mode, narrowed by the creation mask";
    }
}
