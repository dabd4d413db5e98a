// Writing a user's settings file as root.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>

#include <algorithm>

#include "capture.h"
#include "harness.h"
#include "onedrive_setting.h"
#include "skyloft_lib.h"

using namespace skytest;

namespace {

const std::string kConf = "/home/alice/.skyloft-dropbox";
const std::string kFile = kConf + "/setting.json";

// The folder is made by root and then handed to alice. Both results are ignored, so a failure here
// shows up only in the test that calls it.
void MakeConf() {
    mkdir(kConf.c_str(), 0755);
    chown(kConf.c_str(), Uid("alice"), Gid("alice"));
}

std::string Member(const std::string& text, const char* key) {
    json_object* doc = json_tokener_parse(text.c_str());
    json_object* v = nullptr;
    std::string out = doc && json_object_object_get_ex(doc, key, &v)
                          ? json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN)
                          : "<none>";
    // v belongs to doc, so its text must be copied into out before doc is released.
    // json_object_put accepts null, which covers text that did not parse.
    json_object_put(doc);
    return out;
}

}  // namespace

TEST(SaveConf, DefaultsWrittenAndGivenToTheUser) {
    SKYTEST_REQUIRE_SANDBOX();
    MakeConf();
    ASSERT_EQ(SaveConf(nullptr, "alice", "/home/alice"), 0);
    struct stat st;
    // lstat looks at the name itself; stat would follow a link and report its target as a regular
    // file.
    ASSERT_EQ(lstat(kFile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, Uid("alice"));
    EXPECT_EQ(st.st_gid, Gid("alice"));
    const std::string text = ReadFile(kFile);
    // The file holds the path under /homes, while the record loaded back below gives it under
    // /home, so the two forms are converted on the way out and in.
    EXPECT_EQ(Member(text, "local_root"), "\"\\/homes\\/alice\\/skyloft-dropbox\"");
    EXPECT_EQ(Member(text, "version"), "2");
    EXPECT_EQ(Member(text, "upload"), "true");
    EXPECT_EQ(Member(text, "download"), "true");

    // What was written loads back into the same record.
    Onedrive_Setting back;
    ASSERT_EQ(back.Load(kFile.c_str()), 0);
    EXPECT_STREQ(back.GetLocalRoot(), "/home/alice/skyloft-dropbox");
}

TEST(SaveConf, NeverWritesThroughLinks) {
    SKYTEST_REQUIRE_SANDBOX();
    MakeConf();
    WriteFile("/home/bob/victim", "bob's file");
    // The link sits exactly where the settings file goes, so a plain open for writing would
    // overwrite bob's file.
    ASSERT_EQ(symlink("/home/bob/victim", kFile.c_str()), 0);
    ASSERT_EQ(SaveConf(nullptr, "alice", "/home/alice"), 0);
    EXPECT_EQ(ReadFile("/home/bob/victim"), "bob's file");
    struct stat st;
    ASSERT_EQ(lstat(kFile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is replaced by the file";

    // A configuration folder replaced by a link to another user's folder.
    mkdir("/home/bob/.skyloft-dropbox", 0755);
    // rmdir works only on an empty folder. If the save had left a second file behind, the folder
    // would stay and the symlink assertion below would fail.
    unlink(kFile.c_str());
    rmdir(kConf.c_str());
    ASSERT_EQ(symlink("/home/bob/.skyloft-dropbox", kConf.c_str()), 0);
    StderrCapture cap;
    EXPECT_LT(SaveConf(nullptr, "alice", "/home/alice"), 0);
    EXPECT_FALSE(Exists("/home/bob/.skyloft-dropbox/setting.json"));
    std::vector<std::string> msgs = cap.Messages();
    // rfind with position 0 is a starts-with test, since only the beginning of the message is
    // fixed here.
    EXPECT_TRUE(std::any_of(msgs.begin(), msgs.end(),
                            [](const std::string& m) { return m.rfind("Save Json error ", 0) == 0; }));
}

TEST(SaveConf, NoHomeShareGivesLockCode) {
    SKYTEST_REQUIRE_SANDBOX();
    StderrCapture cap;
    // The code is compared exactly, unlike the failing save above, where any negative value
    // passes.
    EXPECT_EQ(SaveConf(nullptr, "nohome", "/home/nohome"), -37);
    EXPECT_TRUE(Contains(cap.Messages(), "Get Json error"));
}
