// userinfo, disable_access_token and logout against the fake of the service.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>

#include "fake_service.h"
#include "harness.h"
#include "skyloft_config.h"

using namespace skytest;

namespace {

const std::string kConf = "/home/alice/.skyloft-dropbox";

// SetUp creates the account in the fake but stores no token for alice, so a test that needs a
// logged-in user must call StoreToken first.
class Account : public ::testing::Test {
protected:
    void SetUp() override {
        SKYTEST_REQUIRE_SANDBOX();
        ASSERT_TRUE(fake_.ok()) << fake_.error();
        FakeAccountOptions opt;
        opt.displayName = "Alice Ünicode";
        opt.email = "alice@example.com";
        account_ = fake_.CreateAccount(opt);
        fake_.SetSpace(account_.id, 2000, 500);
    }
    // Saves the token as a JSON string, so json-c does the quoting. Folder and file are handed to
    // alice after creation. On a repeated call the folder exists, mkdir fails without effect, and
    // the file is written again.
    void StoreToken(const std::string& token) {
        mkdir(kConf.c_str(), 0700);
        chown(kConf.c_str(), Uid("alice"), Gid("alice"));
        json_object* s = json_object_new_string(token.c_str());
        WriteFile(kConf + "/access_token.json", json_object_to_json_string(s), 0600);
        json_object_put(s);
        chown((kConf + "/access_token.json").c_str(), Uid("alice"), Gid("alice"));
    }
    // The token must not be empty: an empty string is found at position 0 of any text, so these
    // checks would fail.
    void ExpectNoToken(const ProcResult& r, const std::string& token) {
        EXPECT_EQ(r.out.find(token), std::string::npos);
        EXPECT_EQ(r.err.find(token), std::string::npos) << r.err;
        EXPECT_EQ(fake_.AllLogText().find(token), std::string::npos);
    }

    FakeService fake_;
    FakeAccount account_;
};

// Parses and reserialises without spacing, so comparisons ignore layout but still see member
// order. Text that does not parse comes back inside a marker, which makes the failed comparison
// show it.
std::string Plain(const std::string& text) {
    JsonPtr doc = ParseJson(text);
    return doc ? json_object_to_json_string_ext(doc.get(), JSON_C_TO_STRING_PLAIN) : "<not JSON: " + text + ">";
}

}  // namespace

TEST_F(Account, UserinfoPrintsTheSummary) {
    StoreToken(account_.accessToken);
    ProcResult r = RunCtl({"userinfo", "alice"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string link;
    // json-c writes "/" inside strings as "\/", and Plain goes through that writer, so the
    // expected link needs the same escapes.
    for (char c : std::string(SKYLOFT_WEB_HOME)) link += c == '/' ? std::string("\\/") : std::string(1, c);
    const std::string expected = R"({"userinfo":{"name":"Alice Ünicode","email":"alice@example.com",)"
                                 R"("quota":2000,"normal":500,"available":1500,"link":")" + link + "\"}}";
    EXPECT_EQ(Plain(r.out), expected);
    // Checked on the raw output, because Plain drops whatever follows the document.
    EXPECT_NE(r.out.back(), '\n');
    EXPECT_EQ(fake_.LoggedEndpoints(),
              (std::vector<std::string>{"/2/users/get_current_account", "/2/users/get_space_usage"}));
    ExpectNoToken(r, account_.accessToken);

    // 100 allocated minus 300 used gives -200; the value is not clamped to zero.
    fake_.SetSpace(account_.id, 100, 300);
    r = RunCtl({"userinfo", "alice"});
    JsonPtr doc = ParseJson(r.out);
    EXPECT_EQ(JsonInt(doc.get(), "userinfo.available", 0), -200) << "negative when over quota";
}

// The case without a token comes first, while the request log is still empty. After that, 130
// stands for a refused token and 255 for another failure.
TEST_F(Account, UserinfoFailures) {
    ProcResult r = RunCtl({"userinfo", "alice"});
    EXPECT_EQ(r.status, 0) << "no token: nothing to ask";
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fake_.LoggedEndpoints().empty());

    StoreToken(account_.accessToken);
    fake_.ExpireTokens(account_.id);
    r = RunCtl({"userinfo", "alice"});
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(Plain(r.out), R"({"userinfo":null})");

    StoreToken("not-a-token-the-service-knows");
    r = RunCtl({"userinfo", "alice"});
    EXPECT_EQ(r.status, 130) << "an invalid token is the expiry case too";

    // The account's earlier tokens have expired, so a new one is needed to get as far as the 503.
    // The account request succeeds, yet the answer is still a null userinfo.
    StoreToken(fake_.IssueToken(account_.id).accessToken);
    fake_.AddFault(R"({"kind": "server_error", "endpoint": "/2/users/get_space_usage", "status": 503})");
    r = RunCtl({"userinfo", "alice"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(Plain(r.out), R"({"userinfo":null})");
}

TEST_F(Account, DisableAccessTokenRevokes) {
    ProcResult r = RunCtl({"disable_access_token", account_.accessToken});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Disable_Access_Token success"), std::string::npos);
    EXPECT_NE(fake_.TokenState(account_.accessToken), "valid");
    ExpectNoToken(r, account_.accessToken);
    // The second run uses the same token, which the service no longer accepts.
    r = RunCtl({"disable_access_token", account_.accessToken});
    EXPECT_EQ(r.status, 255) << "already revoked";
}

TEST_F(Account, LogoutRemovesTheFolderAndRevokes) {
    StoreToken(account_.accessToken);
    WriteFile(kConf + "/setting.json", "{}");
    mkdir((kConf + "/sub").c_str(), 0755);
    WriteFile("/home/bob/keep", "bob");
    // A removal that followed this link would take bob's file with it.
    symlink("/home/bob/keep", (kConf + "/sub/link").c_str());
    ProcResult r = RunCtl({"logout", "alice"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Exists(kConf));
    EXPECT_EQ(ReadFile("/home/bob/keep"), "bob") << "links inside are removed as links";
    EXPECT_EQ(fake_.LoggedEndpoints(), (std::vector<std::string>{"/2/auth/token/revoke"}));
    EXPECT_NE(fake_.TokenState(account_.accessToken), "valid");
    ExpectNoToken(r, account_.accessToken);
}

TEST_F(Account, LogoutWithoutTokenMakesNoRequest) {
    // "" stores a token file holding an empty string; nullptr leaves the folder without a token
    // file. The vector gives both values one element type, which a bare braced list could not.
    for (const char* token : std::vector<const char*>{"", nullptr}) {
        mkdir(kConf.c_str(), 0700);
        chown(kConf.c_str(), Uid("alice"), Gid("alice"));
        if (token) StoreToken(token);
        ProcResult r = RunCtl({"logout", "alice"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(Exists(kConf));
    }
    EXPECT_TRUE(fake_.LoggedEndpoints().empty());
}

TEST_F(Account, LogoutOfALinkedFolderRemovesTheLinkOnly) {
    mkdir("/home/bob/.skyloft-dropbox", 0700);
    WriteFile("/home/bob/.skyloft-dropbox/access_token.json", "\"bob\"");
    // Needs kConf to be absent, since symlink fails on an existing name.
    ASSERT_EQ(symlink("/home/bob/.skyloft-dropbox", kConf.c_str()), 0);
    ProcResult r = RunCtl({"logout", "alice"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Exists(kConf));
    EXPECT_TRUE(Exists("/home/bob/.skyloft-dropbox/access_token.json"));
    EXPECT_TRUE(fake_.LoggedEndpoints().empty()) << "bob's token is not alice's to revoke";
}
