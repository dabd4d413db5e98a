// Users, shares, virtual paths and the share registration state.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>

#include "harness.h"
#include "plinth.h"
#include "skyloft_config.h"

using namespace skytest;

namespace {

void ConfigureShares(const std::string& json) {
    mkdir("/usr/local/Wharfbay/etc", 0755);
    WriteFile(SKYLOFT_PLATFORM_CONF, json);
}

std::string ToVirtual(const std::string& abs, int* rc) {
    char buf[4096] = "";
    *rc = Get_Virtual_Path_From_Abs_Path(4, abs.c_str(), sizeof buf, buf);
    return buf;
}

std::string ToAbs(const std::string& virt, int* rc) {
    char buf[4096] = "";
    *rc = Get_Abs_Path_From_Virtual_Path(virt.c_str(), sizeof buf, buf);
    return buf;
}

struct PathCase {
    const char* abs;
    const char* virt;  // null: no virtual path
};

void CheckTable(const std::vector<PathCase>& cases) {
    for (const PathCase& c : cases) {
        int rc = 0;
        std::string v = ToVirtual(c.abs, &rc);
        if (!c.virt) {
            EXPECT_LT(rc, 0) << c.abs << " -> " << v;
            continue;
        }
        EXPECT_EQ(rc, 0) << c.abs;
        EXPECT_EQ(v, c.virt) << c.abs;
        std::string back = ToAbs(c.virt, &rc);
        EXPECT_EQ(rc, 0) << c.virt;
        std::string expected = c.abs;
        while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
        EXPECT_EQ(back, expected) << c.virt;
    }
}

}  // namespace

TEST(Shares, DefaultConfigurationHoldsEveryHome) {
    SKYTEST_REQUIRE_SANDBOX();
    CheckTable({
        {"/home", "/homes"},
        {"/home/alice", "/homes/alice"},
        {"/home/alice/skyloft-dropbox", "/homes/alice/skyloft-dropbox"},
        {"/home/alice/skyloft-dropbox/", "/homes/alice/skyloft-dropbox"},
        {"/homex/alice", nullptr},
        {"/etc/passwd", nullptr},
        {"/home/../etc", nullptr},
        {"/home/alice/./x", nullptr},
        {"home/alice", nullptr},
        {"", nullptr},
    });
    int rc = 0;
    for (const char* bad : {"/nosuch/x", "/homes/../../etc", "homes/alice", "/"}) {
        ToAbs(bad, &rc);
        EXPECT_LT(rc, 0) << bad;
    }
    char name[256];
    EXPECT_EQ(Get_Share_Name_From_Path(0, "/home/bob/x", sizeof name, name), 0);
    EXPECT_STREQ(name, "homes");
}

TEST(Shares, ConfiguredSharesNestAndCarryRecycleBin) {
    SKYTEST_REQUIRE_SANDBOX();
    ConfigureShares(R"({"shares": [
        {"name": "Public", "path": "/srv/public", "recycle_bin": true},
        {"name": "Media", "path": "/srv/public/media/"},
        {"name": "homes", "path": "/home", "recycle_bin": true}]})");
    CheckTable({
        {"/srv/public/a b/c", "/Public/a b/c"},
        {"/srv/public/media/film", "/Media/film"},
        {"/srv/public/mediax", "/Public/mediax"},
        {"/srv/other", nullptr},
    });
    char* share = nullptr;
    ASSERT_EQ(Get_Share_Name_From_Path(1, "/srv/public/media/x", &share), 0);
    EXPECT_STREQ(share, "Media");
    free(share);
    EXPECT_LT(Get_Share_Name_From_Path(1, "/srv/other", &share), 0);
    EXPECT_EQ(share, nullptr);

    for (auto [name, bin] : {std::pair{"Public", 1}, std::pair{"Media", 0}}) {
        _smb_share_* rec = nullptr;
        ASSERT_EQ(Get_Samba_Share(name, &rec), 0) << name;
        EXPECT_EQ(rec->bRecycleBin, bin) << name;
        Release_Share_List(rec);
    }
    _smb_share_* rec = nullptr;
    EXPECT_LT(Get_Samba_Share("Nope", &rec), 0);
    Release_Share_List(rec);

    _smb_share_* all = nullptr;
    ASSERT_EQ(Get_Samba_Share_List(&all), 0);
    std::vector<std::string> listed;
    for (_smb_share_* s = all; s; s = s->pNext) listed.push_back(std::string(s->szName) + "=" + s->szPath);
    Release_Share_List(all);
    EXPECT_EQ(listed, (std::vector<std::string>{"Public=/srv/public", "Media=/srv/public/media", "homes=/home"}));

    ConfigureShares(R"({"shares": [{"name": "a/b", "path": "/srv"}]})");
    int rc = 0;
    ToVirtual("/srv/x", &rc);
    EXPECT_LT(rc, 0) << "a broken configuration is refused, not half used";
}

TEST(Shares, HomeFolderOfUsers) {
    SKYTEST_REQUIRE_SANDBOX();
    char buf[4096];
    int len = 0;
    ASSERT_EQ(Plinth_Get_Shared_Folder_Path("Home", "alice", sizeof buf, buf, &len), 0);
    EXPECT_STREQ(buf, "/home/alice");
    EXPECT_EQ(len, 11);
    EXPECT_EQ(Plinth_Get_Shared_Folder_Path("Home", "alice", sizeof buf, buf, nullptr), 0);
    EXPECT_LT(Plinth_Get_Shared_Folder_Path("Home", "nohome", sizeof buf, buf, &len), 0);
    EXPECT_LT(Plinth_Get_Shared_Folder_Path("Home", "../etc", sizeof buf, buf, &len), 0);
    EXPECT_LT(Plinth_Get_Shared_Folder_Path("Home", "alice", 5, buf, &len), 0) << "buffer too small";

    uid_t uid;
    gid_t gid;
    ASSERT_EQ(Plinth_Get_User_Ids("bob", &uid, &gid), 0);
    EXPECT_EQ(uid, 2002u);
    EXPECT_EQ(gid, 2002u);
    EXPECT_NE(Plinth_Get_User_Ids("nobody-here", &uid, &gid), 0);
}

TEST(Shares, RegistrationStateAndUpdatePaths) {
    SKYTEST_REQUIRE_SANDBOX();
    const char* names[] = {"Home", "Home", "Public"};
    ASSERT_EQ(Set_Share_Register("app#skyloftDropbox", 3, names), 0);
    ASSERT_EQ(Set_Share_Register("app#other", 1, names), 0);
    ASSERT_EQ(Set_Share_Register("app#skyloftDropbox", 1, names), 0);
    json_object* state = Json_From_File(SKYLOFT_PLATFORM_STATE_DIR "/share_register.json");
    ASSERT_NE(state, nullptr);
    EXPECT_STREQ(json_object_to_json_string_ext(state, JSON_C_TO_STRING_PLAIN),
                 R"({"app#skyloftDropbox":["Home"],"app#other":["Home"]})");
    Json_Free(state);

    const std::string dir = TempDir();
    char *real = nullptr, *tmp = nullptr, *tmp2 = nullptr, *real2 = nullptr;
    ASSERT_EQ(Prepare_Update_Paths((dir + "/reg_share.json").c_str(), &real, &tmp), 0);
    ASSERT_EQ(Prepare_Update_Paths((dir + "/reg_share.json").c_str(), &real2, &tmp2), 0);
    EXPECT_EQ(std::string(real), dir + "/reg_share.json");
    EXPECT_EQ(std::string(tmp).rfind(dir + "/", 0), 0u) << "the temporary path is beside the file";
    EXPECT_STRNE(tmp, tmp2);
    free(real);
    free(tmp);
    free(real2);
    free(tmp2);
    EXPECT_LT(Prepare_Update_Paths("/no/such/dir/x.json", &real, &tmp), 0);
}

TEST(SmallFiles, CacheConfFile) {
    SKYTEST_REQUIRE_SANDBOX();
    const std::string dir = TempDir();
    WriteFile(dir + "/pid", "1234\n");
    char* text = nullptr;
    ASSERT_EQ(Cache_Conf_File((dir + "/pid").c_str(), &text), 0);
    EXPECT_STREQ(text, "1234\n");
    free(text);
    EXPECT_LT(Cache_Conf_File((dir + "/none").c_str(), &text), 0);
    EXPECT_EQ(errno, ENOENT);
    WriteFile(dir + "/big", std::string(2u << 20, 'x'));
    EXPECT_LT(Cache_Conf_File((dir + "/big").c_str(), &text), 0);
}
