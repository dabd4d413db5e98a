// Filling the tree: folders with their ancestors, files moved or copied in.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "harness.h"
#include "localfs_support.h"
#include "localfsm.h"

using namespace skytest;

namespace {

// Runs LocalFSM's Put and Mkdir as root-level file operations on throwaway tmpfs mounts and checks
// the result on disk. The fixture puts the tree in a folder below its own mount, and tests take a
// second mount where a plain rename into the tree must be impossible or where space must run out.
// Small helpers prepare owners, modes and times or read them back without following links. What
// Put returns is checked together with the folder listing, so a leftover temporary file fails a
// test just as a wrong code does.
std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.insert(e->d_name);
    closedir(d);
    return out;
}

// Describes the entry itself, so a link is compared as a link. If lstat fails, the expectation is
// recorded and the zeroed struct is returned; its mode is neither a regular file nor a link, so
// ExpectSameEntry skips its content checks.
struct stat Lstat(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A missing attribute reads as "", so two files that both lack it compare equal.
std::string Xattr(const std::string& path, const char* pszName) {
    char buf[256];
    ssize_t n = lgetxattr(path.c_str(), pszName, buf, sizeof buf);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

void SetTimes(const std::string& path, long sec, long nsec) {
    // The first entry is the access time and the second the modification time. They lie 50 seconds
    // apart, so a copy that took one for the other would show in the mtime comparison.
    const struct timespec times[2] = {{sec - 50, 123}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void Own(const std::string& path, const char* pszUser, const char* pszGroup, mode_t mode) {
    // The owner comes first because chown clears the set-user-ID bit of a regular file; a mode
    // such as 04640 would lose it in the other order.
    ASSERT_EQ(chown(path.c_str(), Uid(pszUser), Gid(pszGroup)), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// What an archive copy must carry over, compared entry by entry.
void ExpectSameEntry(const std::string& src, const std::string& dst) {
    struct stat a = Lstat(src), b = Lstat(dst);
    // st_mode holds the file type as well as the permissions, so this also catches a link that was
    // copied as a file.
    EXPECT_EQ(a.st_mode, b.st_mode) << dst;
    EXPECT_EQ(a.st_uid, b.st_uid) << dst;
    EXPECT_EQ(a.st_gid, b.st_gid) << dst;
    EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << dst;
    EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec) << dst;
    if (S_ISREG(a.st_mode)) {
        EXPECT_EQ(ReadFile(src), ReadFile(dst)) << dst;
        EXPECT_EQ(Xattr(src, "user.origin"), Xattr(dst, "user.origin")) << dst;
    }
    if (S_ISLNK(a.st_mode)) {
        // readlink writes no terminator. The zeroed buffers and the byte held back keep both
        // strings terminated for the comparison.
        char x[256] = "", y[256] = "";
        EXPECT_GT(readlink(src.c_str(), x, sizeof x - 1), 0);
        EXPECT_GT(readlink(dst.c_str(), y, sizeof y - 1), 0);
        EXPECT_STREQ(x, y) << dst;
    }
}

class LocalPut : public ::testing::Test {
protected:
    void SetUp() override {
        SKYTEST_REQUIRE_SANDBOX();
        // The tree is a folder below the mount point, which leaves room beside it on the same file
        // system for a source that can be renamed in.
        strRoot = MountTmpfs("size=64m") + "/sync";
        MakeDir(strRoot);
        fsm.reset(new LocalFSM(strRoot.c_str()));
    }
    // Plain joining, so an id has to begin with a slash: "/in" gives strRoot + "/in".
    std::string P(const std::string& id) { return strRoot + id; }

    std::string strRoot;
    std::unique_ptr<LocalFSM> fsm;
};

}  // namespace

TEST_F(LocalPut, MovedWhenRenamingIsOnAndPossibleElseCopied) {
    // Outside the tree but on its mount, so rename can work from here; from otherFs it cannot
    // cross the mount and the content has to be copied.
    std::string sameFs = strRoot + "/../incoming";
    MakeDir(sameFs);
    std::string otherFs = MountTmpfs("size=4m");
    struct Case {
        const char* what;
        bool bRename;
        std::string source;
        // Tells a move from a copy: the content arrives either way, but a move takes the source
        // away.
        bool bSourceStays;
    } cases[] = {
        {"renaming on, same file system", true, sameFs + "/one", false},
        {"renaming on, other file system", true, otherFs + "/two", true},
        {"renaming off, same file system", false, sameFs + "/three", true},
    };
    for (const Case& c : cases) {
        WriteFile(c.source, c.what);
        StderrCapture capture;
        fsm->SetRenameEnable(c.bRename);
        // Keeps the last part of the source path, so otherFs + "/two" becomes "/in/two". Nothing
        // has made /in before the first case, so Put has to create it.
        std::string id = std::string("/in/") + c.source.substr(c.source.rfind('/') + 1);
        EXPECT_EQ(fsm->Put(c.source.c_str(), id.c_str()), 0) << c.what;
        std::vector<std::string> diag = capture.Messages();
        EXPECT_EQ(ReadFile(P(id)), c.what) << c.what;
        EXPECT_EQ(Exists(c.source), c.bSourceStays) << c.what;
        EXPECT_TRUE(Contains(diag, std::string("Set Rename ") + (c.bRename ? "Enable" : "Disable")));
        EXPECT_TRUE(Contains(diag, "szTemp " + P(id))) << c.what;
        EXPECT_TRUE(Contains(diag, "szDirname " + P("/in"))) << c.what;
    }
    // -2 is -ENOENT. The listing that follows shows that the failed call left no entry behind.
    EXPECT_EQ(fsm->Put((otherFs + "/missing").c_str(), "/in/missing"), -2);
    EXPECT_EQ(Names(P("/in")), (std::set<std::string>{"one", "two", "three"}));
}

TEST_F(LocalPut, ArchiveCopyKeepsOwnersModesTimesAttributesAndLinks) {
    std::string src = MountTmpfs("size=4m") + "/pkg";
    MakeDir(src);
    MakeDir(src + "/sub");
    // The length is given because the content starts with a zero byte; without it the string would
    // end there and be empty. One zero, six letters and \xff make 8.
    WriteFile(src + "/a.bin", std::string("\0binary\xff", 8));
    WriteFile(src + "/sub/b.txt", "b");
    MakeLink("a.bin", src + "/ln");
    MakeLink("../nowhere", src + "/sub/dangling");
    MakeFifo(src + "/pipe");
    ASSERT_EQ(setxattr((src + "/a.bin").c_str(), "user.origin", "camera", 6, 0), 0);
    Own(src + "/a.bin", "bob", "alice", 04640);
    Own(src + "/sub/b.txt", "alice", "alice", 0600);
    Own(src + "/sub", "alice", "bob", 0750);
    Own(src, "alice", "alice", 0705);
    // lchown changes the link itself, where chown would follow it and give a.bin to carol.
    ASSERT_EQ(lchown((src + "/ln").c_str(), Uid("carol"), Gid("carol")), 0);
    // Times are set once all entries exist, since adding an entry to a folder updates that
    // folder's modification time. The nanosecond values, from 1 to 999999999, expose a copy that
    // rounds to seconds or microseconds.
    SetTimes(src + "/a.bin", 1000000, 123456789);
    SetTimes(src + "/sub/b.txt", 2000000, 1);
    SetTimes(src + "/ln", 3000000, 999999999);
    SetTimes(src + "/sub", 4000000, 5);
    SetTimes(src, 5000000, 6);

    ASSERT_EQ(fsm->Put(src.c_str(), "/dest/pkg"), 0);
    // The empty string stands for the copied folder itself. The dangling link must keep its target
    // text although nothing is there, and the fifo is left out of the copy.
    for (const char* rel : {"", "/a.bin", "/sub", "/sub/b.txt", "/ln", "/sub/dangling"})
        ExpectSameEntry(src + rel, P("/dest/pkg") + rel);
    EXPECT_FALSE(Exists(P("/dest/pkg/pipe")));
    EXPECT_EQ(Names(P("/dest/pkg")), (std::set<std::string>{"a.bin", "sub", "ln"}));

    // A single file as the source, onto an existing destination.
    WriteFile(P("/dest/single"), "old");
    // The destination already holds "old" with other attributes, so content, owner, mode and times
    // all have to be replaced.
    ASSERT_EQ(fsm->Put((src + "/a.bin").c_str(), "/dest/single"), 0);
    ExpectSameEntry(src + "/a.bin", P("/dest/single"));
}

TEST_F(LocalPut, AFailedCopyLeavesTheOldDestinationIntact) {
    std::string small = MountTmpfs("size=1m") + "/sync";
    MakeDir(small);
    // A second instance on a 1 MiB mount; the fixture's own tree is too roomy for this test.
    LocalFSM tight(small.c_str());
    MakeDir(small + "/box");
    WriteFile(small + "/box/big.bin", std::string(100 * 1024, 'o'));
    // A folder's own size says nothing of its content, so the space check
    // lets it through and the disk fills up during the copy.
    std::string src = MountTmpfs("size=8m") + "/box";
    MakeDir(src);
    // 2 MiB cannot fit into a 1 MiB mount that already holds 100 KiB, so the write fails partway.
    WriteFile(src + "/big.bin", std::string(2 * 1024 * 1024, 'n'));
    StderrCapture capture;
    EXPECT_EQ(tight.Put(src.c_str(), "/box"), -ENOSPC);
    std::vector<std::string> diag = capture.Messages();
    EXPECT_TRUE(Contains(diag, "Copy file error"));
    EXPECT_EQ(ReadFile(small + "/box/big.bin"), std::string(100 * 1024, 'o'));
    // One name in the listing means the aborted copy also cleaned up its temporary file.
    EXPECT_EQ(Names(small + "/box"), (std::set<std::string>{"big.bin"}));
    // Nor is a new file left half-written under its name.
    ASSERT_EQ(rename((src + "/big.bin").c_str(), (src + "/fresh.bin").c_str()), 0);
    EXPECT_EQ(tight.Put(src.c_str(), "/box"), -ENOSPC);
    EXPECT_EQ(Names(small + "/box"), (std::set<std::string>{"big.bin"}));
}

TEST_F(LocalPut, ASourceAsLargeAsTheFreeSpaceIsRefused) {
    std::string src = MountTmpfs("size=256m") + "/huge";
    long long iFree = 0;
    ASSERT_EQ(fsm->GetRemainingSpace(&iFree), 0);
    ASSERT_GT(iFree, 0);
    int fd = open(src.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Makes a sparse file whose size equals the free space without filling it with data. Equality
    // is the boundary under test: a source of exactly iFree bytes is already refused.
    ASSERT_EQ(ftruncate(fd, iFree), 0);
    close(fd);
    EXPECT_EQ(fsm->Put(src.c_str(), "/huge"), -ENOSPC);
    EXPECT_FALSE(Exists(P("/huge")));
}

TEST_F(LocalPut, MkdirMakesAncestorsAndNeverFollowsLinksInTheTree) {
    WriteFile(P("/file.txt"), "f");
    std::string outside = MountTmpfs("size=1m");
    // The link leads to a real folder, so a Mkdir that followed it would succeed and create "sub"
    // outside the tree.
    MakeLink(outside, P("/escape"));
    MakeDir(P("/have"));
    struct Case {
        const char* id;
        bool bOk;
        std::string error;
    } cases[] = {
        {"/a/b/c", true, ""},
        {"/have", true, ""},
        {"/file.txt/sub", false, strerror(ENOTDIR)},
        {"/escape/sub", false, strerror(ENOTDIR)},
    };
    // For "/a/b/c" neither /a nor /a/b exists yet, and "/have" shows that an existing folder
    // counts as success. A file and a link in the middle of the path both end in the text for
    // ENOTDIR.
    for (const Case& c : cases) {
        std::string error;
        StderrCapture capture;
        int rc = fsm->Mkdir(c.id, error);
        std::vector<std::string> diag = capture.Messages();
        EXPECT_EQ(rc == 0, c.bOk) << c.id;
        EXPECT_EQ(error, c.error) << c.id;
        EXPECT_TRUE(Contains(diag, "Mkdir " + P(c.id))) << c.id;
        if (c.bOk) {
            EXPECT_TRUE(S_ISDIR(Lstat(P(c.id)).st_mode)) << c.id;
        } else {
            EXPECT_TRUE(Contains(diag, "mkdir " + P(c.id) + " error: " + c.error)) << c.id;
        }
    }
    // Nor does a copy or a move go through such a link.
    WriteFile(outside + "/../src", "s");
    fsm->SetRenameEnable(true);
    EXPECT_EQ(fsm->Put((outside + "/../src").c_str(), "/escape/planted"), -ENOTDIR);
    EXPECT_TRUE(Names(outside).empty());
}

// A crash in the middle of a copy must never leave part of a file under
// its name: the name appears only by the rename of a whole copy, for a new
// file and for one replacing another.
TEST_F(LocalPut, ACopyTakesItsNameOnlyByARenameOfTheWholeFile) {
    const std::string otherFs = MountTmpfs("size=4m");
    MakeDir(P("/in"));
    WriteFile(P("/in/old"), "the version before");
    fsm->SetRenameEnable(false);
    // "new" has no destination yet and "old" replaces one; both must show the same events.
    for (const char* name : {"new", "old"}) {
        const std::string src = otherFs + "/" + name;
        WriteFile(src, std::string(300000, 'c'));
        // The watch starts after the old file was written, so that write is not counted. Being
        // non-blocking, the read below ends the loop once the queue is empty instead of waiting.
        sky::UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        ASSERT_GE(inotify_add_watch(watch.get(), P("/in").c_str(), IN_ALL_EVENTS), 0);
        ASSERT_EQ(fsm->Put(src.c_str(), (std::string("/in/") + name).c_str()), 0) << name;
        std::vector<uint32_t> seen;  // what happened under the real name
        alignas(struct inotify_event) char buf[65536];
        for (ssize_t n; (n = read(watch.get(), buf, sizeof buf)) > 0;)
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(p);
                // Events without a name concern the folder itself, and those of a temporary file
                // carry another name; both are passed over.
                if (e->len && strcmp(e->name, name) == 0) seen.push_back(e->mask);
                // Events vary in length: len counts the name with its padding, so the step lands
                // on the next header.
                p += sizeof(struct inotify_event) + e->len;
            }
        // (the copy's descriptor may be closed after the rename: its content was on the disk before)
        seen.erase(std::remove(seen.begin(), seen.end(), IN_CLOSE_WRITE), seen.end());
        // Writing straight to the name would add events such as IN_CREATE or IN_MODIFY; a rename
        // onto it gives IN_MOVED_TO alone.
        EXPECT_EQ(seen, std::vector<uint32_t>{IN_MOVED_TO}) << name;
        EXPECT_EQ(ReadFile(P("/in/") + name), std::string(300000, 'c')) << name;
    }
    EXPECT_EQ(Names(P("/in")), (std::set<std::string>{"new", "old"})) << "no temporary file stays";
}
