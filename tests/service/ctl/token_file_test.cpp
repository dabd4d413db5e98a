// Reading the stored token as root: links, foreign owners and odd files
// count as unreadable, so one user cannot make root read another's token.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "harness.h"
#include "skyloft_lib.h"

using namespace skytest;

namespace {

const std::string kAliceConf = "/home/alice/.skyloft-dropbox";

// mkdir's result is ignored, so a folder that already exists is accepted and only gets its owner
// set. A failed chown ends this helper but not the calling test.
void MakeDir(const std::string& path, const std::string& owner) {
    mkdir(path.c_str(), 0700);
    ASSERT_EQ(chown(path.c_str(), Uid(owner), Gid(owner)), 0) << path;
}

// Setting the owner each time also puts right a file that an earlier case gave to someone else.
void MakeToken(const std::string& path, const std::string& text, const std::string& owner) {
    WriteFile(path, text, 0600);
    ASSERT_EQ(chown(path.c_str(), Uid(owner), Gid(owner)), 0) << path;
}

}  // namespace

// The cases run in order on the same folder, each setup starting from what the one before left.
// "token" needs the folder made by "no file", for instance, so cases cannot be reordered or
// removed on their own.
TEST(TokenFile, ReadsOnlyTheUsersOwnFile) {
    SKYTEST_REQUIRE_SANDBOX();
    MakeDir("/home/bob/.skyloft-dropbox", "bob");
    // Bob's token is valid, so following a link to it would return 0 and "bob-secret" instead of
    // failing for some other reason.
    MakeToken("/home/bob/.skyloft-dropbox/access_token.json", "\"bob-secret\"", "bob");

    struct Case {
        const char* label;
        std::function<void()> setup;
        int rc;
        const char* token;
    };
    const Case cases[] = {
        {"no folder", [] {}, -ENOENT, ""},
        {"no file", [] { MakeDir(kAliceConf, "alice"); }, -ENOENT, ""},
        {"token", [] { MakeToken(kAliceConf + "/access_token.json", "\"a\\/b\"", "alice"); }, 0, "a/b"},
        {"not JSON", [] { MakeToken(kAliceConf + "/access_token.json", "\"abc", "alice"); }, -1, ""},
        {"root's file",
         [] {
             MakeToken(kAliceConf + "/access_token.json", "\"x\"", "alice");
             // Root could read this file without trouble; it is refused because its owner is not
             // alice.
             chown((kAliceConf + "/access_token.json").c_str(), 0, 0);
         },
         -EACCES, ""},
        {"link to bob's token",
         [] {
             // symlink fails if the name exists, so the file of the previous case has to go first.
             unlink((kAliceConf + "/access_token.json").c_str());
             symlink("/home/bob/.skyloft-dropbox/access_token.json", (kAliceConf + "/access_token.json").c_str());
         },
         -EACCES, ""},
        {"fifo",
         [] {
             // Opening a fifo for reading normally blocks until a writer appears, so this case
             // also shows that the call returns. The fifo belongs to alice, which leaves its type
             // as the reason for refusal.
             unlink((kAliceConf + "/access_token.json").c_str());
             mkfifo((kAliceConf + "/access_token.json").c_str(), 0600);
             chown((kAliceConf + "/access_token.json").c_str(), Uid("alice"), Gid("alice"));
         },
         -EACCES, ""},
        {"folder is a link to bob's",
         [] {
             unlink((kAliceConf + "/access_token.json").c_str());
             rmdir(kAliceConf.c_str());
             // The file behind this link is a regular one with bob as its owner; here the link is
             // in the folder part of the path, not in the last component.
             symlink("/home/bob/.skyloft-dropbox", kAliceConf.c_str());
         },
         -EACCES, ""},
        {"folder owned by bob",
         [] {
             // The name is still a link, so unlink removes the link and leaves bob's folder alone.
             unlink(kAliceConf.c_str());
             MakeDir(kAliceConf, "bob");
             // The token file itself is alice's, so only the owner of the folder can cause the
             // refusal.
             MakeToken(kAliceConf + "/access_token.json", "\"x\"", "alice");
         },
         -EACCES, ""},
    };
    for (const Case& c : cases) {
        c.setup();
        std::string token;
        EXPECT_EQ(GetAccessToken("alice", token), c.rc) << c.label;
        // A failed read must also leave the token empty, not just return an error.
        EXPECT_EQ(token, c.token) << c.label;
    }
    std::string token;
    EXPECT_LT(GetAccessToken("nohome", token), 0);
    EXPECT_LT(GetAccessToken("no-such-user", token), 0);
}

TEST(TokenFile, CheckLoginAndPerAccountTokens) {
    SKYTEST_REQUIRE_SANDBOX();
    // Starting from true shows that the call itself sets false. A missing folder, which
    // GetAccessToken reports as -ENOENT, is a normal logged-out state here.
    bool login = true;
    EXPECT_EQ(Check_Login("alice", &login), 0);
    EXPECT_FALSE(login);
    MakeDir(kAliceConf, "alice");
    MakeToken(kAliceConf + "/access_token.json", "\"\"", "alice");
    login = true;
    EXPECT_EQ(Check_Login("alice", &login), 0);
    EXPECT_FALSE(login) << "an empty token is no login";
    MakeToken(kAliceConf + "/access_token.json", "\"tok\"", "alice");
    EXPECT_EQ(Check_Login("alice", &login), 0);
    EXPECT_TRUE(login);
    // An unclosed bracket is not complete JSON, so the login state is unknown and the call must
    // not answer either way.
    MakeToken(kAliceConf + "/access_token.json", "[", "alice");
    login = true;
    EXPECT_EQ(Check_Login("alice", &login), -1);
    EXPECT_TRUE(login) << "left untouched on other failures";

    // A token for one account lives in a subfolder named after the account id, with the same file
    // name inside.
    MakeDir(kAliceConf + "/dbid:42", "alice");
    MakeToken(kAliceConf + "/dbid:42/access_token.json", "\"per-account\"", "alice");
    std::string token;
    char account[] = "dbid:42";
    EXPECT_EQ(GetAccessToken("alice", account, token), 0);
    EXPECT_EQ(token, "per-account");
    // Joined to alice's folder this name would lead to /home/bob/.skyloft-dropbox. The exact
    // -EINVAL shows that the name is refused, since a mere failed lookup would give -ENOENT.
    char escape[] = "../../bob/.skyloft-dropbox";
    EXPECT_EQ(GetAccessToken("alice", escape, token), -EINVAL);
}
