// Logins that last: the refresh token stored at login renews an expired
// access token.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>

#include "fake_service.h"
#include "harness.h"

using namespace skytest;

namespace {

const std::string kConf = "/home/alice/.skyloft-dropbox";
const std::string kAccess = kConf + "/access_token.json";
const std::string kRefresh = kConf + "/refresh_token.json";

// Yields the bare token from a file holding one JSON string; a document that doesn't parse, or is
// an object or number, gives "", which Check takes as "no token here".
std::string Stored(const std::string& path) {
    JsonPtr doc = ParseJson(ReadFile(path));
    return doc && json_object_is_type(doc.get(), json_type_string) ? json_object_get_string(doc.get()) : "";
}

// gtest builds a new fixture for each test, so tokens expired or revoked in one test belong to
// that test's own fake service and account.
class Refresh : public ::testing::Test {
protected:
    void SetUp() override {
        SKYTEST_REQUIRE_SANDBOX();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // working fake.
        ASSERT_TRUE(fake_.ok()) << fake_.error();
        account_ = fake_.CreateAccount();
    }
    // The assertion on the status returns from this helper only; the calling test carries on after
    // a failed login.
    void LogIn(bool offline) {
        ProcResult r = RunCtl({"login", "alice", fake_.AuthCode(account_.id, offline)});
        ASSERT_EQ(r.status, 0) << r.err;
        Check(r);
    }
    // Neither token in the diagnostics, the output or the fake's log.
    void Check(const ProcResult& r) {
        for (const std::string& path : {kAccess, kRefresh}) {
            const std::string token = Stored(path);
            // Searching for "" matches at position 0, never npos, so without this skip each
            // expectation below would fail after a login that stored no refresh token.
            if (token.empty()) continue;
            EXPECT_EQ(r.err.find(token), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find(token), std::string::npos);
            EXPECT_EQ(fake_.AllLogText().find(token), std::string::npos);
        }
    }
    static void ExpectUsersSecret(const std::string& path) {
        struct stat st;
        // lstat doesn't follow links, so a symbolic link at the path fails the regular file check
        // even if its target would pass.
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask drops the file type but keeps the setuid, setgid and sticky bits: 0100600
        // becomes 0600, while 0101600 would fail.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
        EXPECT_EQ(st.st_uid, Uid("alice")) << path;
    }

    FakeService fake_;
    FakeAccount account_;
};

}  // namespace

TEST_F(Refresh, OfflineLoginStoresBothTokens) {
    LogIn(true);
    ExpectUsersSecret(kAccess);
    ExpectUsersSecret(kRefresh);
    EXPECT_EQ(fake_.TokenState(Stored(kRefresh)), "valid");
    // A later login without offline access leaves no stale refresh token.
    LogIn(false);
    EXPECT_FALSE(Exists(kRefresh));
    ExpectUsersSecret(kAccess);
}

TEST_F(Refresh, UserinfoRenewsAnExpiredToken) {
    LogIn(true);
    // Read before the renewal, which replaces the stored token.
    const std::string old = Stored(kAccess);
    fake_.ExpireTokens(account_.id);
    ProcResult r = RunCtl({"userinfo", "alice"});
    EXPECT_EQ(r.status, 0) << r.err;
    JsonPtr doc = ParseJson(r.out);
    EXPECT_EQ(JsonStr(doc.get(), "userinfo.email"), account_.email);
    const std::string fresh = Stored(kAccess);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fake_.TokenState(fresh), "valid");
    ExpectUsersSecret(kAccess);
    Check(r);
    EXPECT_EQ(RunCtl({"userinfo", "alice"}).status, 0) << "the new token is used from now on";
}

TEST_F(Refresh, RevokedRefreshTokenChangesNothing) {
    LogIn(true);
    // Whole file contents, not parsed tokens, so even a rewrite with different formatting would
    // show.
    const std::string access = ReadFile(kAccess), refresh = ReadFile(kRefresh);
    fake_.RevokeToken(Stored(kRefresh));
    // The expired access token forces a renewal, which the revoked refresh token then makes fail.
    fake_.ExpireTokens(account_.id);
    ProcResult r = RunCtl({"userinfo", "alice"});
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(ReadFile(kAccess), access);
    EXPECT_EQ(ReadFile(kRefresh), refresh);
    Check(r);
}

TEST_F(Refresh, WithoutRefreshTokenExpiryStays130) {
    LogIn(false);
    fake_.ExpireTokens(account_.id);
    // Login itself asks /oauth2/token to exchange the code; left in the log, that request would
    // fail the loop below.
    fake_.ClearLog();
    EXPECT_EQ(RunCtl({"userinfo", "alice"}).status, 130);
    for (const std::string& e : fake_.LoggedEndpoints()) EXPECT_NE(e, "/oauth2/token") << "nothing to refresh with";
}
