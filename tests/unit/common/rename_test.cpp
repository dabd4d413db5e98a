// Moving an entry aside to the first free numbered name, also while
// another process creates those names.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "capture.h"
#include "file_util.h"
#include "harness.h"

using skytest::Exists;
using skytest::ReadFile;
using skytest::WriteFile;

namespace {

std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.insert(e->d_name);
    closedir(d);
    return out;
}

const int kNeverReturned = 1000;

// RenameFile in a child that is stopped if it does not return within ten
// seconds; its result, or kNeverReturned.
int RenameWithin10s(const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        _exit(RenameFile(path.c_str()) & 0xff);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return kNeverReturned;
    return static_cast<signed char>(WEXITSTATUS(status));
}

}  // namespace

TEST(RenameFile, TakesTheFirstFreeNumber) {
    struct Case {
        const char* name;
        std::set<std::string> present;  // besides the entry itself
        const char* target;
    };
    const Case cases[] = {
        {"a.txt", {}, "a(1).txt"},
        {"a.txt", {"a(1).txt", "a(2).txt"}, "a(3).txt"},
        {"a.txt", {"a(2).txt"}, "a(1).txt"},
        {"x(5).txt", {"x(6).txt"}, "x(7).txt"},
        {"folder", {"folder(1)"}, "folder(2)"},
    };
    for (const Case& c : cases) {
        const std::string dir = skytest::TempDir();
        for (const std::string& p : c.present) WriteFile(dir + "/" + p, "other " + p);
        const std::string path = dir + "/" + c.name;
        if (std::string(c.name) == "folder") ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        else WriteFile(path, "mine");
        skytest::StderrCapture cap;
        ASSERT_EQ(RenameFile(path.c_str()), 0) << c.name;
        EXPECT_FALSE(Exists(path));
        EXPECT_TRUE(Exists(dir + "/" + c.target)) << c.name << " -> " << c.target;
        for (const std::string& p : c.present) EXPECT_EQ(ReadFile(dir + "/" + p), "other " + p);
        EXPECT_TRUE(skytest::HasRun(cap.Messages(), {"Rename file", path + " to " + dir + "/" + c.target}))
            << cap.Text();
    }
}

TEST(RenameFile, ADanglingLinkAtTheNameIsNotReplaced) {
    // The existence test follows links and sees nothing; the rename must
    // still not replace the link.
    const std::string dir = skytest::TempDir();
    WriteFile(dir + "/a.txt", "mine");
    ASSERT_EQ(symlink("/nowhere", (dir + "/a(1).txt").c_str()), 0);
    ASSERT_EQ(RenameFile((dir + "/a.txt").c_str()), 0);
    char target[64] = "";
    ASSERT_GT(readlink((dir + "/a(1).txt").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/nowhere");
    EXPECT_EQ(ReadFile(dir + "/a(2).txt"), "mine");
}

TEST(RenameFile, Failures) {
    const std::string dir = skytest::TempDir();
    struct Case {
        std::string path;
        int rc;
        const char* diag;
    };
    const Case cases[] = {
        {dir + "/missing.txt", -ENOENT, "Rename file error No such file or directory"},
        {dir + "/no/such/dir/a.txt", -ENOENT, "Rename file error No such file or directory"},
        {dir + "/" + std::string(255, 'n'), -1, "Get Next File Name Error"},
        {dir + "/a(2147483647)", -1, "Get Next File Name Error"},
    };
    for (const Case& c : cases) {
        skytest::StderrCapture cap;
        EXPECT_EQ(RenameFile(c.path.c_str()), c.rc) << c.path;
        EXPECT_TRUE(skytest::Contains(cap.Messages(), c.diag)) << cap.Text();
    }
    EXPECT_EQ(Names(dir), std::set<std::string>{}) << "nothing was created";
}

// Names the series cannot lengthen any more. The next name is cut to 254
// bytes, so it can come out as the name it was made from; when that one is
// taken no free name is left, and the entry stays where it is.
TEST(RenameFile, NamesAtTheLengthLimit) {
    struct Case {
        const char* what;
        std::string name;
        std::set<std::string> present;  // besides the entry itself
        int rc;
        std::string target;  // where the entry ends up
        const char* diag;
    };
    const std::string n254(254, 'n'), n253(253, 'n'), n250(250, 'n');
    const Case cases[] = {
        {"254 bytes, no extension: the next name is the name itself", n254, {}, -ENAMETOOLONG, n254,
         "Rename file error File name too long"},
        {"253 bytes with \"name(\" taken", n253, {n253 + "("}, -ENAMETOOLONG, n253,
         "Rename file error File name too long"},
        {"253 bytes, \"name(\" free: the cut name is taken", n253, {}, 0, n253 + "(", "Rename file"},
        {"250 bytes + \".txt\": the extension gives way", n250 + ".txt", {}, 0, n250 + "(1).", "Rename file"},
        {"255 bytes", std::string(251, 'n') + ".txt", {}, -1, std::string(251, 'n') + ".txt",
         "Get Next File Name Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = skytest::TempDir();
        for (const std::string& p : c.present) WriteFile(dir + "/" + p, "other");
        WriteFile(dir + "/" + c.name, "mine");
        skytest::StderrCapture cap;
        EXPECT_EQ(RenameWithin10s(dir + "/" + c.name), c.rc);
        EXPECT_EQ(ReadFile(dir + "/" + c.target), "mine");
        std::set<std::string> expected = c.present;
        expected.insert(c.target);
        EXPECT_EQ(Names(dir), expected) << "nothing else moved or made";
        EXPECT_TRUE(skytest::Contains(cap.Messages(), c.diag)) << cap.Text();
    }
}

// A separate process creates x(1), x(2) ... at a steady pace while entries
// are moved aside into the same series, so both keep meeting at the first
// free number; no entry may ever be replaced.
TEST(RenameFile, NeverReplacesANameTakenMeanwhile) {
    const std::string dir = skytest::TempDir();
    const std::string log = skytest::TempDir() + "/created";
    const int kRenames = 150;
    pid_t creator = fork();
    ASSERT_GE(creator, 0);
    if (creator == 0) {
        int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        for (int n = 1; n <= 1500; ++n) {
            std::string name = "x(" + std::to_string(n) + ").txt";
            int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) continue;  // taken by a rename
            std::string line = name + "\n";
            if (write(fd, "creator", 7) != 7 || write(logFd, line.data(), line.size()) < 0) _exit(2);
            close(fd);
            usleep(50);
        }
        _exit(0);
    }
    int moved = 0;
    {
        skytest::StderrCapture quiet;
        for (int i = 0; i < kRenames; ++i) {
            std::string p = dir + "/x.txt";
            WriteFile(p, "moved");
            if (RenameFile(p.c_str()) == 0) ++moved;
        }
    }
    kill(creator, SIGKILL);
    waitpid(creator, nullptr, 0);
    EXPECT_EQ(moved, kRenames);
    int mine = 0;
    for (const std::string& name : Names(dir)) mine += ReadFile(dir + "/" + name) == "moved";
    EXPECT_EQ(mine, kRenames) << "a moved entry was replaced";
    for (const std::string& name : skytest::Lines(ReadFile(log)))
        EXPECT_NE(ReadFile(dir + "/" + name), "moved") << name << " of the creator was replaced";
}
