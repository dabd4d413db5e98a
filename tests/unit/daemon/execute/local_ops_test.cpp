// Opening a file of the sync folder for an upload: only a regular file is
// opened, a link in its place is not followed and a FIFO not waited on; and
// the names a disk cannot hold are known before anything is tried.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "harness.h"
#include "local_ops.h"

using namespace sky::sync;

TEST(OpenFileInTree, OnlyARegularFileIsOpened) {
    const std::string root = skytest::TempDir();
    const std::string outside = skytest::TempDir() + "/secret.txt";
    skytest::WriteFile(outside, "not in the sync folder");
    skytest::WriteFile(root + "/file.txt", "in it");
    mkdir((root + "/folder").c_str(), 0755);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/link.txt").c_str()), 0);
    ASSERT_EQ(symlink(root.c_str(), (root + "/up").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0644), 0);
    const bool device = mknod((root + "/null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    const struct {
        const char* path;
        int rc;
    } rows[] = {
        {"/file.txt", 0},
        {"/link.txt", -ELOOP},
        {"/up/file.txt", -ENOTDIR},  // a link on the way is not followed either
        {"/fifo", -EINVAL},         // and the open does not wait for a writer
        {"/folder", -EINVAL},
        {"/gone.txt", -ENOENT},
        {"/null", device ? -EINVAL : -ENOENT},
    };
    for (const auto& row : rows) {
        sky::UniqueFd fd;
        struct stat st;
        EXPECT_EQ(OpenFileInTree(root, row.path, fd, st), row.rc) << row.path;
        EXPECT_EQ(fd.valid(), row.rc == 0) << row.path;
        if (row.rc != 0) continue;
        char buf[16] = {};
        EXPECT_EQ(read(fd.get(), buf, sizeof buf), 5);
        EXPECT_EQ(std::string(buf), "in it");
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
}

TEST(FitsOnDisk, NamesAndPathsTheDiskTakes) {
    const std::string root = "/home/alice/skyloft-dropbox";
    const std::string n255(NAME_MAX, 'n');
    const struct {
        const char* what;
        std::string path;
        int rc;
    } rows[] = {
        {"short", "/a/b.txt", 0},
        {"a name of 255 bytes", "/" + n255, 0},
        {"of 255 below a folder", "/a/" + n255 + "/" + n255, 0},
        {"a name of 256 bytes", "/a/" + n255 + "x", -ENAMETOOLONG},
        {"a folder of 256 bytes on the way", "/" + n255 + "x/a", -ENAMETOOLONG},
        {"300 bytes of 100 characters", "/" + [] {
             std::string s;
             for (int i = 0; i < 100; ++i) s += "\xe6\x97\xa5";
             return s;
         }(), -ENAMETOOLONG},
        {"the whole path too long", [&] {
             std::string p;
             while (root.size() + p.size() < PATH_MAX) p += "/" + std::string(100, 'd');
             return p;
         }(), -ENAMETOOLONG},
    };
    for (const auto& row : rows) EXPECT_EQ(FitsOnDisk(root, row.path), row.rc) << row.what;
}
