// login against the fake of the service: the code becomes the user's token
// file; failures write nothing; secrets never show.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>

#include <algorithm>

#include "fake_service.h"
#include "harness.h"
#include "skyloft_config.h"

using namespace skytest;

namespace {

const std::string kConf = "/home/alice/.skyloft-dropbox";
const std::string kToken = kConf + "/access_token.json";

// Fixture for the login tests: each gets its own fake service with one fresh account. Codes come
// from AuthCode and go to the controller through RunCtl, and the tests judge the exit status, the
// diagnostics and the token file left behind.
class Login : public ::testing::Test {
protected:
    void SetUp() override {
        SKYTEST_REQUIRE_SANDBOX();
        ASSERT_TRUE(fake_.ok()) << fake_.error();
        account_ = fake_.CreateAccount();
    }

    // No secret in what the controller printed or in what the fake logged.
    void ExpectNoSecrets(const ProcResult& r, const std::vector<std::string>& secrets) {
        for (const std::string& s : secrets) {
            // An empty string is found at position 0 of any text, so checking it would fail every
            // time.
            if (s.empty()) continue;
            EXPECT_EQ(r.out.find(s), std::string::npos) << "on standard output";
            EXPECT_EQ(r.err.find(s), std::string::npos) << "in the diagnostics: " << r.err;
            EXPECT_EQ(fake_.AllLogText().find(s), std::string::npos) << "in the fake's log";
        }
    }

    FakeService fake_;
    FakeAccount account_;
};

}  // namespace

TEST_F(Login, CodeBecomesTheUsersTokenFile) {
    // The first round stores a token where the user had none, the second logs in over the file
    // just written. Contents, mode and owner must come out the same both times.
    for (int round = 0; round < 2; ++round) {
        const std::string code = fake_.AuthCode(account_.id);
        ProcResult r = RunCtl({"login", "alice", code});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const std::string text = ReadFile(kToken);
        // Two quotes and at least one character between them. Stopping here also keeps front() and
        // back() off an empty string.
        ASSERT_GE(text.size(), 3u);
        EXPECT_EQ(text.front(), '"') << "one JSON string";
        EXPECT_EQ(text.back(), '"');
        JsonPtr doc = ParseJson(text);
        ASSERT_TRUE(doc);
        const std::string token = json_object_get_string(doc.get());
        EXPECT_EQ(fake_.TokenState(token), "valid") << "round " << round;
        struct stat st;
        // lstat looks at the entry itself, so a link left at the token's path would show its own
        // mode instead of passing with its target's.
        ASSERT_EQ(lstat(kToken.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, Uid("alice"));
        EXPECT_EQ(st.st_gid, Gid("alice"));
        ASSERT_EQ(stat(kConf.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, Uid("alice")) << "the folder is made as the user";
        ExpectNoSecrets(r, {token, code, SKYLOFT_CLIENT_SECRET});
    }
}

TEST_F(Login, RefusedCodesWriteNothing) {
    struct Case {
        const char* label;
        std::string code;
        std::string fault;  // armed on the token endpoint
        std::string errnomsgLine;  // expected "set g_str_errnomsg" line, "" for none
    };
    // Put unescaped into a form body, the second code would split into a client_id field and
    // another code. The third case has a good code, so only the HTML answer can make that login
    // fail.
    const Case cases[] = {
        {"unknown code", "no-such-code", "", "set g_str_errnomsg "},
        {"code adding a form field", "x&client_id=other&code=y", "", "set g_str_errnomsg "},
        {"answer not JSON", fake_.AuthCode(account_.id),
         R"({"kind": "respond", "endpoint": "/oauth2/token", "status": 200, "body": "<html>hi</html>",
             "content_type": "text/html"})",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fake_.ClearFaults();
        if (!c.fault.empty()) fake_.AddFault(c.fault);
        ProcResult r = RunCtl({"login", "alice", c.code});
        EXPECT_EQ(r.status, 127);
        EXPECT_FALSE(Exists(kToken));
        std::vector<std::string> msgs = DiagMessages(r.err);
        bool described = false;
        // rfind with position 0 matches only at the start of the message, and one such message
        // among them is enough.
        for (const std::string& m : msgs) described |= m.rfind("set g_str_errnomsg ", 0) == 0;
        // Only whether errnomsgLine is empty counts here, its text is not compared.
        EXPECT_EQ(described, !c.errnomsgLine.empty()) << r.err;
        EXPECT_NE(std::find(msgs.begin(), msgs.end(), "RequestAccessToken Error"), msgs.end());
        ExpectNoSecrets(r, {SKYLOFT_CLIENT_SECRET});
    }
}

// Answers that are no token answer: the documented failure codes, no file.
TEST_F(Login, MalformedAnswersWriteNothing) {
    // Built through json-c because the bodies hold quotes that must be escaped inside the fault's
    // own JSON. The fault object takes over the added string, and the text is copied out before
    // the object is freed.
    auto respond = [](const std::string& body) {
        JsonPtr fault = ParseJson(R"({"kind": "respond", "endpoint": "/oauth2/token", "status": 200})");
        json_object_object_add(fault.get(), "body", json_object_new_string_len(body.data(), body.size()));
        return std::string(json_object_to_json_string(fault.get()));
    };
    struct Case {
        const char* label;
        std::string body;
        int status;
    };
    // The nested body is 100000 opening brackets and as many closing ones, enough to exhaust the
    // stack of a parser that recurses without a limit. The last holds a 3 MiB token (3 << 20
    // characters) and ends with 255, the status a dropped connection gives too, not 127.
    const Case cases[] = {
        {"truncated", R"({"access_token": "abc)", 127},
        {"wrong type", R"({"access_token": 12345})", 127},
        {"array", R"(["access_token"])", 127},
        {"error description null", R"({"error": "invalid_grant", "error_description": null})", 127},
        {"deeply nested", std::string(100000, '[') + std::string(100000, ']'), 127},
        {"larger than any token answer", "{\"access_token\": \"" + std::string(3u << 20, 'a') + "\"}", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fake_.ClearFaults();
        fake_.AddFault(respond(c.body));
        ProcResult r = RunCtl({"login", "alice", fake_.AuthCode(account_.id)});
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(Exists(kToken));
    }
}

TEST_F(Login, EarlierTokenSurvivesAFailedLogin) {
    ASSERT_EQ(RunCtl({"login", "alice", fake_.AuthCode(account_.id)}).status, 0);
    const std::string before = ReadFile(kToken);
    // Armed only after the first login has stored its token, so the drop hits the second exchange
    // alone.
    fake_.AddFault(R"({"kind": "drop", "endpoint": "/oauth2/token", "at": "headers"})");
    ProcResult r = RunCtl({"login", "alice", fake_.AuthCode(account_.id)});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(ReadFile(kToken), before);
}

TEST_F(Login, NeverWritesThroughALinkedFolder) {
    mkdir("/home/bob/target", 0755);
    chown("/home/bob/target", Uid("bob"), Gid("bob"));
    // Open to everyone, so that file permissions cannot be what keeps alice's token out. It takes
    // a separate chmod because the umask cuts down the mode given to mkdir.
    chmod("/home/bob/target", 0777);
    ASSERT_EQ(symlink("/home/bob/target", kConf.c_str()), 0);
    ProcResult r = RunCtl({"login", "alice", fake_.AuthCode(account_.id)});
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(Exists("/home/bob/target/access_token.json"));
    struct stat st;
    // The link must still be there: refusing it by putting a real folder in its place would fail
    // here.
    ASSERT_EQ(lstat(kConf.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(Login, UserWithoutHome) {
    ProcResult r = RunCtl({"login", "nohome", fake_.AuthCode(account_.id)});
    EXPECT_NE(r.status, 0);
    // The whole list is compared, so this is the only message: the login ends at the home lookup,
    // without the "RequestAccessToken Error" that a refused code gives.
    EXPECT_EQ(DiagMessages(r.err), (std::vector<std::string>{"Get User Home Path Error"}));
    EXPECT_TRUE(fake_.LoggedEndpoints().empty()) << "no request made";
}

// "-": the code comes on standard input and never stands in a command line.
TEST_F(Login, CodeFromStandardInput) {
    const std::string code = fake_.AuthCode(account_.id);
    RunOptions opt;
    opt.input = code + "\n";
    ProcResult r = RunCtl({"login", "alice", "-"}, opt);
    ASSERT_EQ(r.status, 0) << r.err;
    JsonPtr doc = ParseJson(ReadFile(kToken));
    ASSERT_TRUE(doc);
    EXPECT_EQ(fake_.TokenState(json_object_get_string(doc.get())), "valid");
    ExpectNoSecrets(r, {code});
    opt.input = "";
    EXPECT_NE(RunCtl({"login", "alice", "-"}, opt).status, 0) << "an empty code";
}
