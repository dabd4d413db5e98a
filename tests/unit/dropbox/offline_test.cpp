// What the client decides without asking the service.
#include <gtest/gtest.h>

#include <string>

#include "dbx_internal.h"
#include "capture.h"
#include "dropbox_api_v2.h"
#include "skyloft_config.h"

namespace {

// One lookup that has to be settled from the path text or the cache alone.
struct LowerCase {
    const char* lower;
    int rc;
    const char* path;  // what str_path holds afterwards
};

// "/x/y" is cached; nothing here may reach the service.
const LowerCase kLowerCases[] = {
    {"/", 0, "/"},
    {"/x/y", 0, "/X/Y"},
    {"", -1, "unchanged"},
    {".", -1, "unchanged"},
    {"relative/path", -1, "unchanged"},
    {"//", -1, "unchanged"},
};

TEST(GetPathFromLower, AnsweredWithoutRequest) {
    for (const LowerCase& c : kLowerCases) {
        SCOPED_TRACE(c.lower);
        // A new client for each row keeps the cache down to the one entry set below, so no row
        // depends on an earlier one.
        DropboxFSM fsm("tok");
        fsm.map_lower_path["/x/y"] = "/X/Y";
        std::string out = "unchanged";
        skytest::StderrCapture diag;
        EXPECT_EQ(fsm.GetPathFromLower(c.lower, out), c.rc);
        EXPECT_EQ(out, c.path);
        // A request attempted without a service would leave an ApiJsonRequest line in the
        // diagnostics, so its absence shows that none was tried.
        EXPECT_EQ(diag.Text().find("ApiJsonRequest"), std::string::npos) << diag.Text();
    }
}

// A path too long for the dirname buffer never walks up to "/"; it must
// fail instead of recursing.
TEST(GetPathFromLower, OverlongPathFails) {
    DropboxFSM fsm("tok");
    // With the slash this makes 5001 characters, more than the 4096 of PATH_MAX on Linux.
    std::string lower = "/" + std::string(5000, 'a');
    std::string out = "unchanged";
    skytest::StderrCapture diag;
    EXPECT_EQ(fsm.GetPathFromLower(lower, out), -1);
    EXPECT_EQ(out, "unchanged");
}

// The result is a positive 22 here, while GetFileInfo and SetTempDir report bad arguments as -22;
// callers can't test for a negative value.
TEST(GetUserInfo, NullOutParameter) {
    DropboxFSM fsm("tok");
    EXPECT_EQ(fsm.GetUserInfo(nullptr), 22);
}

// Both checks start switched on, so a caller that wants display paths taken as sent has to turn
// the path-case check off.
TEST(Construction, Defaults) {
    DropboxFSM empty;
    EXPECT_EQ(empty.str_access_token, "");
    EXPECT_TRUE(empty.bCheckSpace);
    EXPECT_TRUE(empty.bCheckPathCase);
    EXPECT_TRUE(empty.strTempPath.empty());
    DropboxFSM given("abc");
    EXPECT_EQ(given.str_access_token, "abc");
    given.SetAccessToken("def");
    EXPECT_EQ(given.str_access_token, "def");
}

// Repeated calls must not stack. Of the three Init calls the second finds the locks in place and
// does nothing, and the third follows a Kill and sets them up again, hence two reports.
TEST(CryptoLocks, Idempotent) {
    skytest::StderrCapture diag;
    Kill_Crypto_Locks();  // nothing installed: nothing to do
    Init_Crypto_Locks();
    Init_Crypto_Locks();
    Kill_Crypto_Locks();
    Kill_Crypto_Locks();
    Init_Crypto_Locks();
    Kill_Crypto_Locks();
    auto messages = diag.Messages();
    size_t inits = 0;
    // rfind with position 0 tests for a prefix, and the comparison adds 0 or 1 to the count.
    for (const auto& m : messages) inits += m.rfind("CRYPTO_num_locks ", 0) == 0;
    EXPECT_EQ(inits, 2u) << diag.Text();
}

struct RedactCase {
    const char* text;
    const char* token;
    const char* want;
};

// The last row uses a token that does not occur in the text, so what is cut there is the client
// secret, which Redacted knows without being told.
const RedactCase kRedactCases[] = {
    {"Authorization: Bearer sl.TOKEN", "sl.TOKEN", "Authorization: Bearer <redacted>"},
    {"a sl.T b sl.T", "sl.T", "a <redacted> b <redacted>"},
    {"no secret here", "sl.T", "no secret here"},
    {"empty token keeps the text", "", "empty token keeps the text"},
    {"secret=" SKYLOFT_CLIENT_SECRET "&x", "zz", "secret=<redacted>&x"},
};

TEST(Redacted, CutsEverySecret) {
    for (const RedactCase& c : kRedactCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dbx::Redacted(c.text, c.token), c.want);
    }
}

}  // namespace
