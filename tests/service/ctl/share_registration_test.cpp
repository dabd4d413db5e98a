// Registering the share that holds each user's sync folder.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <dirent.h>

#include <algorithm>

#include "capture.h"
#include "harness.h"
#include "skyloft_config.h"
#include "skyloft_lib.h"

using namespace skytest;

namespace {

const char kState[] = SKYLOFT_PLATFORM_STATE_DIR "/share_register.json";

// Parsing and printing again removes differences in white space but keeps the order of members, so
// the expected strings below depend on that order too.
std::string Plain(const std::string& text) {
    json_object* doc = json_tokener_parse(text.c_str());
    std::string out = doc ? json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PLAIN) : "<unparsable>";
    json_object_put(doc);
    return out;
}

std::string Registered() { return Plain(ReadFile(kState)); }
std::string RegShare() { return Plain(ReadFile(SKYLOFT_REGSHARE_PATH)); }

// A sorted listing that can be compared before and after a call. Hidden names longer than two
// characters are kept, so a temporary file starting with a dot is seen as well. A folder that
// cannot be opened gives an empty list.
std::vector<std::string> EtcEntries() {
    std::vector<std::string> out;
    DIR* d = opendir((AppDir() + "/etc").c_str());
    for (dirent* e; d && (e = readdir(d));)
        if (e->d_name[0] != '.' || std::string(e->d_name).size() > 2) out.push_back(e->d_name);
    if (d) closedir(d);
    std::sort(out.begin(), out.end());
    out.erase(std::remove_if(out.begin(), out.end(), [](const std::string& n) { return n == ".."; }), out.end());
    return out;
}

class ShareRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        SKYTEST_REQUIRE_SANDBOX();
        // The platform's configuration maps each share to a folder: paths below /home belong to
        // Home and those below /srv/public to Public.
        mkdir("/usr/local/Wharfbay/etc", 0755);
        WriteFile(SKYLOFT_PLATFORM_CONF, R"({"shares": [
            {"name": "Home", "path": "/home"}, {"name": "Public", "path": "/srv/public"}]})");
    }
};

}  // namespace

TEST_F(ShareRegistration, ListIsHomeThenEveryUsersShare) {
    ASSERT_EQ(RegisterShareFolder("alice", "/home/alice/skyloft-dropbox"), 0);
    ASSERT_EQ(RegisterShareFolder("bob", "/srv/public/bob"), 0);
    // The first Home is the fixed entry; the second is alice's and Public is bob's. Repeated
    // shares are not merged, so two users give three entries.
    EXPECT_EQ(Registered(), R"({"app#skyloftDropbox":["Home","Home","Public"]})");
    EXPECT_EQ(RegShare(), R"({"alice":"Home","bob":"Public"})");

    // The same share again: nothing registered, nothing written.
    WriteFile(kState, R"({"marker": 1})");
    // The marker replaces the whole list, so any write by the next call would add the app's member
    // beside it and be noticed.
    StderrCapture cap;
    // The folder differs from the one registered before but lies in the same share, and only the
    // share is compared.
    EXPECT_EQ(RegisterShareFolder("alice", "/home/alice/elsewhere"), 0);
    EXPECT_TRUE(Contains(cap.Messages(), "Get_Share_Name_From_Path  Home"));
    EXPECT_EQ(Registered(), R"({"marker":1})");

    // Moving to another share replaces the user's entry.
    ASSERT_EQ(RegisterShareFolder("alice", "/srv/public/alice"), 0);
    EXPECT_EQ(RegShare(), R"({"alice":"Public","bob":"Public"})");

    // A null folder takes the user's entry out instead of adding one.
    ASSERT_EQ(RegisterShareFolder("alice", nullptr), 0);
    ASSERT_EQ(RegisterShareFolder("bob", nullptr), 0);
    // With both users gone the fixed Home remains. The marker is still there because registration
    // changes only its own member of the file.
    EXPECT_EQ(Registered(), R"({"marker":1,"app#skyloftDropbox":["Home"]})");
    EXPECT_EQ(RegShare(), "{}");
    EXPECT_EQ(RegisterShareFolder("carol", nullptr), 0) << "no entry still tells the platform";
}

TEST_F(ShareRegistration, Failures) {
    StderrCapture cap;
    EXPECT_EQ(RegisterShareFolder(nullptr, "/home/alice"), -22);
    EXPECT_TRUE(Contains(cap.Messages(), "EINVAL"));
    // /etc/x lies in neither configured share, so the call fails before the per-user file is
    // created.
    EXPECT_LT(RegisterShareFolder("alice", "/etc/x"), 0);
    EXPECT_TRUE(Contains(cap.Messages(), "Get_Share_Name_From_Path error /etc/x"));
    EXPECT_FALSE(Exists(SKYLOFT_REGSHARE_PATH));

    // A broken file is left alone.
    WriteFile(SKYLOFT_REGSHARE_PATH, "{not json");
    // Treating unreadable content as an empty object would drop the other users' entries, so the
    // call has to fail and leave the bytes as they were.
    EXPECT_LT(RegisterShareFolder("alice", "/home/alice"), 0);
    EXPECT_EQ(ReadFile(SKYLOFT_REGSHARE_PATH), "{not json");

    // The rename fails (the file is a mount point): no temporary left.
    const std::string other = TempDir() + "/reg.json";
    WriteFile(other, "{}");
    WriteFile(SKYLOFT_REGSHARE_PATH, "{}");
    // Linux refuses to rename a file over a mount point with EBUSY. The bind mount therefore makes
    // the last step fail while everything before it can succeed, even for root.
    ASSERT_EQ(mount(other.c_str(), SKYLOFT_REGSHARE_PATH, nullptr, MS_BIND, nullptr), 0);
    // Taken after the mount is in place, so the only difference the second listing could show is a
    // file left by the call.
    std::vector<std::string> before = EtcEntries();
    EXPECT_EQ(RegisterShareFolder("alice", "/home/alice"), -EBUSY);
    EXPECT_TRUE(Contains(cap.Messages(), "rename"));
    EXPECT_EQ(EtcEntries(), before);
    // While mounted, the file can be neither replaced nor removed, so the mount must not outlive
    // the test.
    umount(SKYLOFT_REGSHARE_PATH);
}
