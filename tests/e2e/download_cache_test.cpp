// The folder downloads land in, .dropbox.cache inside the sync folder, in a
// share another user can write to: whatever she puts in its place (a link
// to her folder, her own folder with a file at the name a download takes
// and a second link to that file), the user's download never goes into
// anything of hers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fake_service.h"
#include "harness.h"
#include "sync_fixture.h"

using namespace skytest;

namespace {

const std::string kCache = kRoot + "/.dropbox.cache";
const std::string kTrap = "/home/bob/trap";

// The name a download of `path_lower` takes in the folder.
std::string TempName(const std::string& path_lower) {
    const std::string file = kTrap + ".name";
    WriteFile(file, path_lower);
    ProcResult r = Run({"/usr/bin/sha1sum", file});
    std::string hex = r.out.substr(0, 40);
    for (char& c : hex) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return hex;
}

class DownloadCache : public SyncFixture {
protected:
    DownloadCache() { settings_ = SettingJson(); }
    void TearDown() override { RunCtl({"stopall"}); }
};

TEST_F(DownloadCache, NothingOfAnotherUsersTakesTheDownload) {
    struct Row {
        const char* what;
        bool link;  // a link to her folder, or her folder itself
    };
    const Row rows[] = {{"a link to her folder", true}, {"her own folder", false}};
    Start();
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = "/secret" + std::to_string(n++) + ".txt";
        skytest::Run({"/bin/rm", "-rf", kCache, kTrap, "/home/bob/kept"});
        MakeDirAs(kTrap, 0777, "bob");
        const std::string planted = kTrap + "/" + TempName(path);
        WriteAs(planted, "hers", 0666, "bob");
        ASSERT_EQ(link(planted.c_str(), "/home/bob/kept"), 0);
        if (r.link) {
            ASSERT_EQ(symlink(kTrap.c_str(), kCache.c_str()), 0);
        } else {
            ASSERT_EQ(rename(kTrap.c_str(), kCache.c_str()), 0);
        }
        fake_.PutFile(account_.id, path, "alice's secret");
        Settle();
        Settle();
        EXPECT_EQ(ReadFile("/home/bob/kept"), "hers") << ReadFile(kLog);
        EXPECT_EQ(ReadFile(kRoot + path), "alice's secret") << ReadFile(kLog);
        struct stat st;
        ASSERT_EQ(lstat(kCache.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, Uid(kUser));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
}

}  // namespace
