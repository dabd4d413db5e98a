// The configuration folder's files read and written both ways they are
// used: by root for any user, and by the user's own daemon, which checks
// ownership against its own uid.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "harness.h"
#include "sys_result.h"
#include "token_files.h"
#include "user_conf.h"
#include "user_files.h"

using namespace skytest;

namespace {

// kConf is computed from kHome when the program starts, and objects in one source file are
// initialised in the order they are written, so kHome must stay first.
const std::string kHome = "/home/alice";
const std::string kConf = sky::conf::DirPath(kHome);

// lchown changes a link itself and not its target, which matters where the tests put a link in a
// token's place.
void Own(const std::string& path, const std::string& owner) {
    ASSERT_EQ(lchown(path.c_str(), Uid(owner), Gid(owner)), 0) << path;
}

void MakeConf(const std::string& owner) {
    // mkdir fails if the folder is already there, so a caller that wants another owner has to
    // remove it first.
    ASSERT_EQ(mkdir(kConf.c_str(), 0755), 0);
    Own(kConf, owner);
}

void Put(const std::string& name, const std::string& text, const std::string& owner) {
    // Readable by all, so that only the owner check can refuse it.
    WriteFile(kConf + "/" + name, text, 0644);
    Own(kConf + "/" + name, owner);
}

// Runs `body` in a child as alice and returns what it wrote.
std::string AsAlice(const std::function<std::string()>& body) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return "pipe failed";
    sky::UniqueFd heard(p[0]);
    sky::UniqueFd say(p[1]);
    pid_t pid = fork();
    if (pid == 0) {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups.
        if (setgroups(0, nullptr) != 0 || setgid(Gid("alice")) != 0 || setuid(Uid("alice")) != 0) _exit(126);
        const std::string line = body();
        // _exit ends the child without running the exit handlers and static destructors it
        // inherited from the test program.
        _exit(sky::WriteAll(say.get(), line.data(), line.size()) == 0 ? 0 : 1);
    }
    // The parent must close its own write end, or ReadAll would never see the end of the pipe.
    // Reading comes before waitpid so that a child with much to say cannot block on a full pipe.
    say.reset();
    std::string out;
    sky::ReadAll(heard.get(), 4096, out);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "child failed";
}

// What the daemon does on start: its own folder, its own token.
std::string DaemonReadsToken() {
    sky::UniqueFd home(open(kHome.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    sky::UniqueFd conf;
    // getuid is alice's only inside AsAlice; called directly it would check the folder against
    // root.
    int rc = Open_Conf_Dir_At(home.get(), getuid(), true, conf);
    std::string token;
    if (rc == 0) rc = Read_Access_Token(conf.get(), getuid(), token);
    // The token stays empty after a failure, so a missing folder reads as "-2 " with the space at
    // the end.
    return std::to_string(rc) + " " + token;
}

}  // namespace

TEST(UserFiles, TheDaemonReadsOnlyItsOwnFolderAndToken) {
    SKYTEST_REQUIRE_SANDBOX();
    struct Case {
        const char* label;
        std::function<void()> setup;
        const char* heard;
    };
    // The rows build on each other and cannot be reordered: the token goes into the folder made
    // one row earlier, and the next row only changes its owner. -2 is ENOENT and -13 is EACCES.
    const Case cases[] = {
        {"no folder", [] {}, "-2 "},
        {"folder of root's", [] { MakeConf("root"); }, "-13 "},
        {"own folder, no token",
         [] {
             // The folder from the row before belongs to root and is still empty, so rmdir is
             // enough.
             rmdir(kConf.c_str());
             MakeConf("alice");
         },
         "-2 "},
        {"own token", [] { Put(sky::conf::kAccessToken, "\"tok\\/en\"", "alice"); }, "0 tok/en"},
        {"token left by root", [] { Own(kConf + "/" + sky::conf::kAccessToken, "root"); }, "-13 "},
        {"token a link to bob's",
         [] {
             // Bob's file is readable by all, so the permission bits are not what keeps alice from
             // it.
             WriteFile("/home/bob/t.json", "\"bob\"", 0644);
             Own("/home/bob/t.json", "bob");
             unlink((kConf + "/" + sky::conf::kAccessToken).c_str());
             ASSERT_EQ(symlink("/home/bob/t.json", (kConf + "/" + sky::conf::kAccessToken).c_str()), 0);
         },
         "-13 "},
        {"folder a link to bob's",
         [] {
             ASSERT_EQ(mkdir("/home/bob/conf", 0755), 0);
             Own("/home/bob/conf", "bob");
             WriteFile("/home/bob/conf/access_token.json", "\"bob\"", 0644);
             Own("/home/bob/conf/access_token.json", "bob");
             // By now the folder holds the token link. rm removes that link without touching bob's
             // file, and the name is free for the folder link.
             ASSERT_EQ(skytest::Run({"/bin/rm", "-rf", kConf}).status, 0);
             ASSERT_EQ(symlink("/home/bob/conf", kConf.c_str()), 0);
         },
         "-13 "},
    };
    for (const Case& c : cases) {
        // The setup runs as root in the test process; only the reading is done as alice.
        c.setup();
        EXPECT_EQ(AsAlice(DaemonReadsToken), c.heard) << c.label;
    }
}

// The user's daemon writing its own token goes through the same steps as
// root (temporary file, owner, rename) and ends the same way.
TEST(UserFiles, TokensWrittenByTheUserAndByRootLookAlike) {
    SKYTEST_REQUIRE_SANDBOX();
    MakeConf("alice");
    const std::string access = kConf + "/" + sky::conf::kAccessToken;
    const std::string refresh = kConf + "/" + sky::conf::kRefreshToken;
    struct Case {
        const char* label;
        bool asUser;
        const char* refreshToken;
        bool refreshKept;
    };
    // Order matters here too: each row without a refresh token must remove the one the row before
    // it wrote.
    const Case cases[] = {
        {"root, both tokens", false, "r1", true},
        {"root, no refresh token: the stale one goes", false, "", false},
        {"user, both tokens", true, "r2", true},
        {"user, no refresh token", true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto write = [&c] {
            UserConfDir conf;
            // The owner is named explicitly, so root's write also ends in files that belong to
            // alice.
            conf.uid = Uid("alice");
            conf.gid = Gid("alice");
            sky::UniqueFd home(open(kHome.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            int rc = Open_Conf_Dir_At(home.get(), conf.uid, true, conf.fd);
            // The label makes the access token different in every row, so a file left from the row
            // before cannot pass the check.
            if (rc == 0) rc = Write_Tokens(conf, std::string("a-") + c.label, c.refreshToken);
            return std::to_string(rc);
        };
        // A link in the token's place is replaced, never written through.
        unlink(access.c_str());
        // The link's target does not exist. Writing through the link would create it in bob's
        // home, which the check after the write would notice.
        ASSERT_EQ(symlink("/home/bob/elsewhere", access.c_str()), 0);
        Own(access, "alice");
        EXPECT_EQ(c.asUser ? AsAlice(write) : write(), "0");
        EXPECT_FALSE(Exists("/home/bob/elsewhere"));
        struct stat st;
        ASSERT_EQ(lstat(access.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask keeps the setuid, setgid and sticky bits in the comparison, so none of them may
        // be set either.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, Uid("alice"));
        EXPECT_EQ(st.st_gid, Gid("alice"));
        EXPECT_EQ(ReadFile(access), std::string("\"a-") + c.label + "\"");
        EXPECT_EQ(ReadFile(refresh), c.refreshKept ? std::string("\"") + c.refreshToken + "\"" : "");
    }
}

TEST(UserFiles, RefreshTokenAndSizeLimit) {
    SKYTEST_REQUIRE_SANDBOX();
    MakeConf("alice");
    sky::UniqueFd conf(open(kConf.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct Case {
        const char* label;
        const char* text;  // null: no file
        // An empty string counts as no token and gives the same result as a missing file; content
        // that is not a JSON string gives -1.
        int rc;
        const char* token;
    };
    // clang-format off
    const Case cases[] = {
        {"no file",      nullptr,      -ENOENT, ""},
        {"empty string", "\"\"",       -ENOENT, ""},
        {"a number",     "42",         -1,      ""},
        {"not JSON",     "\"abc",      -1,      ""},
        {"token",        "\"r\\/1\"",  0,       "r/1"},
    };
    // clang-format on
    for (const Case& c : cases) {
        unlink((kConf + "/" + sky::conf::kRefreshToken).c_str());
        if (c.text) Put(sky::conf::kRefreshToken, c.text, "alice");
        std::string token;
        EXPECT_EQ(Read_Refresh_Token(conf.get(), Uid("alice"), token), c.rc) << c.label;
        EXPECT_EQ(token, c.token) << c.label;
    }

    // One byte over the default limit is refused, and the same file passes once the limit is
    // raised by that byte. The limit is therefore the largest size allowed, and the text arrives
    // whole, not cut.
    Put("big", std::string(kUserFileLimit + 1, 'x'), "alice");
    std::string text;
    EXPECT_EQ(Read_User_File(conf.get(), "big", Uid("alice"), text), -EFBIG);
    EXPECT_EQ(Read_User_File(conf.get(), "big", Uid("alice"), text, kUserFileLimit + 1), 0);
    EXPECT_EQ(text.size(), kUserFileLimit + 1);
}
