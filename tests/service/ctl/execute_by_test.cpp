// Running programs as a user: raw statuses, the identity inside the child,
// what the child inherits, and the folder helpers built on it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "execute_by.h"
#include "harness.h"
#include "plinth.h"

using namespace skytest;

namespace {

// A folder any test user may write to.
std::string SharedDir() {
    // TempDir() hands back a folder made by the test process itself, so its mode has to be opened
    // up before another user can create files in it.
    std::string d = TempDir();
    // chmod is not subject to the umask, so the mode really becomes 0777, which a mode passed at
    // creation might not.
    chmod(d.c_str(), 0777);
    return d;
}

}  // namespace

// The expected numbers are wait statuses as waitpid gives them, with the exit code in the second
// byte: exit 3 is 3 * 256 = 768, and a program that cannot be started reports 127 * 256 = 32512.
TEST(ExecuteBy, RawWaitStatus) {
    SKYTEST_REQUIRE_SANDBOX();
    struct Case {
        // The first element is the path to run and the rest is the child's argv from argv[0] on,
        // so a bare "true" is taken as a path and not looked up.
        std::vector<const char*> argv;
        int status;
    };
    const Case cases[] = {
        {{"/bin/true", "true"}, 0},
        {{"/bin/false", "false"}, 256},
        {{"/bin/sh", "sh", "-c", "exit 3"}, 3 * 256},
        {{"/no/such/program", "x"}, 127 * 256},
        {{"true", "true"}, 127 * 256},  // no search path
    };
    for (const Case& c : cases) EXPECT_EQ(Execute_By_Argv(true, "alice", c.argv), c.status) << c.argv[0];
}

TEST(ExecuteBy, ChildRunsAsTheUserWithItsGroups) {
    SKYTEST_REQUIRE_SANDBOX();
    const std::string dir = SharedDir(), out = dir + "/ids";
    int fd = -1;
    // This descriptor stays open across the run, so it would turn up in the child's /proc/self/fd
    // listing if it were inherited.
    ASSERT_EQ(Get_File_Lock("held-by-parent", 0, &fd), 0);
    // The output has a fixed order that the checks index into: uid, gid, groups, then one line for
    // each open descriptor, and $0 last.
    const std::string script = "{ id -u; id -g; id -G; ls /proc/self/fd; echo $0; } >" + out;
    ASSERT_EQ(Execute_By(false, "bob", "/bin/sh", "sh", "-c", script.c_str()), 0);
    Release_File_Lock(fd);
    std::vector<std::string> lines = Lines(ReadFile(out));
    // begin() + 3 and end() - 1 below need at least four lines; with exactly four the descriptor
    // range is empty.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "2002");
    EXPECT_EQ(lines[1], "2002");
    EXPECT_EQ(lines[2], "2002 2100") << "the user's own supplementary groups, not root's";
    // Only the standard streams (and ls's own directory descriptor) are open.
    std::vector<std::string> fds(lines.begin() + 3, lines.end() - 1);
    EXPECT_LE(fds.size(), 4u) << ReadFile(out);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, Uid("bob"));
}

TEST(ExecuteBy, UnknownUserRunsNothing) {
    SKYTEST_REQUIRE_SANDBOX();
    const std::string dir = SharedDir();
    int rc = Execute_By(true, "no-such-user", "/bin/touch", "touch", (dir + "/f").c_str());
    EXPECT_EQ(rc, -ENOENT);
    // The return code alone would not show that the program never ran; the missing file does.
    EXPECT_FALSE(Exists(dir + "/f"));
    // Without a user the program runs as root.
    EXPECT_EQ(Execute_By(true, nullptr, "/bin/touch", "touch", (dir + "/g").c_str()), 0);
    struct stat st;
    ASSERT_EQ(stat((dir + "/g").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST(PaparePath, CreatesParentsAsTheUser) {
    SKYTEST_REQUIRE_SANDBOX();
    // The last component is taken as a file name: a and a/b are created, file.txt is not. A path
    // without a slash has no parent to create and gives 0.
    EXPECT_EQ(Papare_Path("/home/alice/a/b/file.txt", "alice"), 0);
    struct stat st;
    ASSERT_EQ(stat("/home/alice/a/b", &st), 0);
    EXPECT_EQ(st.st_uid, Uid("alice"));
    EXPECT_FALSE(Exists("/home/alice/a/b/file.txt"));
    EXPECT_EQ(Papare_Path("noslash", "alice"), 0);
    EXPECT_EQ(Papare_Path("/home/bob/x/file", "alice"), -20) << "alice cannot write in bob's home";
    EXPECT_FALSE(Exists("/home/bob/x"));
}

TEST(CheckAccessRight, TouchAsTheUser) {
    SKYTEST_REQUIRE_SANDBOX();
    EXPECT_EQ(Check_Access_Right("alice", "/home/alice/probe"), 0);
    EXPECT_EQ(Check_Access_Right("alice", "/home/bob/probe"), -1);
    EXPECT_EQ(Check_Access_Right("no-such-user", "/home/alice/probe2"), -1);
    EXPECT_FALSE(Exists("/home/bob/probe"));
}
