// writeconf as a script runs it: the settings on standard input, checked
// whole; a refusal names its member, exits with 234 and leaves the file as
// it was; what is written is the user's alone and setconf reads it back.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fake_service.h"
#include "harness.h"

using namespace skytest;

namespace {

const std::string kConf = "/home/alice/.skyloft-dropbox";
const std::string kFile = kConf + "/setting.json";

// Both arguments are pasted in as raw JSON, so the caller brings the quotes of a string: "-1"
// gives a number, "\"9\"" gives text, and a root needs its own pair.
std::string Doc(const std::string& upload_limit, const std::string& root = "\"/homes/alice/box\"") {
    return "{\"local_root\": " + root + ", \"size_limit\": 0, \"upload_limit\": " + upload_limit +
           ", \"download_limit\": 0, \"upload\": true, \"download\": true, \"delete_remote\": false,"
           " \"delete_local\": false, \"version\": 2, \"filter_extname\": [\"tmp\"], \"user_def_extname\": [],"
           " \"filter_path\": [\"/Photos\"]}";
}

ProcResult Writeconf(const std::string& input, const std::string& user = "alice") {
    RunOptions opt;
    opt.input = input;
    return RunCtl({"writeconf", user}, opt);
}

}  // namespace

TEST(Writeconf, WritesForTheUserAloneOrNamesTheWrongMember) {
    SKYTEST_REQUIRE_SANDBOX();
    mkdir(kConf.c_str(), 0700);
    // The result of mkdir is not looked at; a folder that could not be made fails here, since
    // chown finds nothing to hand to alice.
    ASSERT_EQ(chown(kConf.c_str(), Uid("alice"), Gid("alice")), 0);

    ProcResult ok = Writeconf(Doc("100"));
    ASSERT_EQ(ok.status, 0) << ok.out << ok.err;
    struct stat st;
    ASSERT_EQ(lstat(kFile.c_str(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits as well, so the mode must be exactly 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, Uid("alice"));
    JsonPtr shown = ParseJson(RunCtl({"setconf", "alice"}).out);
    ASSERT_TRUE(shown);
    EXPECT_EQ(JsonInt(shown.get(), "upload_limit"), 100);
    EXPECT_EQ(JsonStr(shown.get(), "local_root"), "/homes/alice/box");

    // Taken after the one good write, so every refusal below is compared with a real file and even
    // a cut or emptied one shows.
    const std::string before = ReadFile(kFile);
    struct Case {
        std::string input;
        std::string field;  // "" for none
    };
    // The last three inputs are a cut-off object, an array and 70000 blanks. No member can be
    // blamed for those, so the expected field is empty.
    for (const Case& c : {Case{Doc("-1"), "upload_limit"}, Case{Doc("\"9\""), "upload_limit"},
                          Case{Doc("0", "\"/homes/bob/x\""), "local_root"}, Case{"{", ""}, Case{"[]", ""},
                          Case{std::string(70000, ' '), ""}}) {
        ProcResult r = Writeconf(c.input);
        EXPECT_EQ(r.status, 234) << c.input.substr(0, 80);
        JsonPtr answer = ParseJson(r.out);
        ASSERT_TRUE(answer) << r.out;
        EXPECT_FALSE(JsonStr(answer.get(), "error").empty());
        EXPECT_EQ(JsonStr(answer.get(), "field"), c.field) << c.input.substr(0, 80);
        EXPECT_EQ(ReadFile(kFile), before);
    }
    // Doc's default root lies in alice's home, which is why bob is refused for it.
    EXPECT_EQ(Writeconf(Doc("0"), "bob").status, 234) << "bob's own home is not alice's folder";
}
