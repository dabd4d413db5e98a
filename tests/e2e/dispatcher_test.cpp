// The command line: usage text, argument counts, unknown sub-commands.
#include <gtest/gtest.h>

#include "harness.h"
#include "skyloft_config.h"

using namespace skytest;

namespace {

// Each usage line is built around CtlPath(), so the text follows wherever the harness finds the
// controller. The test compares it exactly, tabs and final newline included.
std::string UsageText() {
    const std::string self = CtlPath();
    return "Usage:\n"
           "\t" + self + " startall|stopall\n"
           "\t" + self + " loginurl\n"
           "\t" + self + " check_enable user\n"
           "\t" + self + " enable|disable user\n"
           "\t" + self + " userinfo user\n"
           "\t" + self + " status user\n"
           "\t" + self + " disable_access_token access_token\n";
}

struct DispatchCase {
    std::vector<std::string> args;
    int status;
    bool usage;  // else: no output at all
};

}  // namespace

TEST(Dispatcher, UsageAndUnknownSubCommands) {
    SKYTEST_REQUIRE_SANDBOX();
    // A known word with the wrong number of arguments gives 255 and the usage; an unknown word
    // gives 0 and silence. Words match whole and by case, so "ENABLE" and "enablex" are unknown,
    // and an empty word is unknown too, unlike no word at all.
    const DispatchCase cases[] = {
        {{}, 255, true},
        {{"enable"}, 255, true},
        {{"enable", "alice", "more"}, 255, true},
        {{"disable"}, 255, true},
        {{"check_enable"}, 255, true},
        {{"check_enable", "alice", "bob"}, 255, true},
        {{"ENABLE", "alice"}, 0, false},
        {{"Check_Enable", "alice"}, 0, false},
        {{"frobnicate"}, 0, false},
        {{""}, 0, false},
        {{"enablex", "alice"}, 0, false},
    };
    // One snapshot serves all rows: it is compared after the loop, so a change made by any of them
    // shows.
    const std::string before = ReadFile(UserListPath());
    for (const DispatchCase& c : cases) {
        std::string label;
        // The quotes keep an empty argument visible in a failure message, as ''.
        for (const std::string& a : c.args) label += "'" + a + "' ";
        ProcResult r = RunCtl(c.args);
        EXPECT_EQ(r.status, c.status) << label;
        EXPECT_EQ(r.out, c.usage ? UsageText() : "") << label;
    }
    EXPECT_EQ(ReadFile(UserListPath()), before) << "a refused command changed the list";
}

TEST(Dispatcher, LoginUrlIsFixedAndTakesAnyArguments) {
    SKYTEST_REQUIRE_SANDBOX();
    const std::string expected = std::string("https://") + SKYLOFT_WEB_HOST +
                                 "/oauth2/authorize?&force_reapprove=true&response_type=code&client_id=" +
                                 SKYLOFT_CLIENT_ID + "&redirect_uri=" + SKYLOFT_REDIRECT_URI +
                                 "&token_access_type=offline\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"loginurl"}, std::vector<std::string>{"loginurl", "x", "y"}}) {
        ProcResult r = RunCtl(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected);
        // The equality above already settles this; the separate check still guards the secret if
        // the expected text is ever edited.
        EXPECT_EQ(r.out.find(SKYLOFT_CLIENT_SECRET), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
}
