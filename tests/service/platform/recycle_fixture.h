// The recycle-bin service's tests: files and folders of NAS users, and a
// service run as its unit runs it over a table of shares.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "harness.h"
#include "recycle_client.h"
#include "skyloft_config.h"

namespace skytest {

// lstat looks at the link itself, so a link with a missing target still counts as existing.
inline bool LExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

inline struct stat LStat(const std::string& path) {
    struct stat st = {};
    // The failure is recorded without stopping the test, and the caller gets a zeroed struct.
    if (lstat(path.c_str(), &st) != 0) ADD_FAILURE() << "lstat " << path;
    return st;
}

inline void Chown(const std::string& path, const std::string& user) {
    // lchown changes a link's own owner and leaves its target alone.
    if (lchown(path.c_str(), Uid(user), Gid(user)) != 0) ADD_FAILURE() << "chown " << path;
}

inline void Dir(const std::string& path, const std::string& user, mode_t mode = 0755) {
    // The chmod is needed because mkdir applies the umask: with 022, a requested 0777 would end up
    // as 0755.
    if (mkdir(path.c_str(), mode) != 0 || chmod(path.c_str(), mode) != 0) ADD_FAILURE() << "mkdir " << path;
    Chown(path, user);
}

inline void File(const std::string& path, const std::string& user, const std::string& content = "x") {
    WriteFile(path, content);
    Chown(path, user);
}

inline void Link(const std::string& target, const std::string& path, const std::string& user) {
    if (symlink(target.c_str(), path.c_str()) != 0) ADD_FAILURE() << "symlink " << path;
    Chown(path, user);
}

// Four shares cover the cases: homes, team, inner, which lies inside team and is a share of its
// own, and plain, which has no recycle_bin entry. The folders and the table are in place before
// the service starts.
class RecycleServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKYTEST_REQUIRE_SANDBOX();
        std::string tmp = TempDir();
        strTeam = tmp + "/team";
        strPlain = tmp + "/plain";
        Dir(strTeam, "root", 0777);
        Dir(strTeam + "/inner", "root", 0777);
        Dir(strPlain, "root", 0777);
        // The result is ignored, as the folder may already exist.
        mkdir("/usr/local/Wharfbay/etc", 0755);
        WriteFile(SKYLOFT_PLATFORM_CONF,
                  "{\"shares\": [{\"name\": \"homes\", \"path\": \"/home\", \"recycle_bin\": true},"
                  "{\"name\": \"team\", \"path\": \"" +
                      strTeam +
                      "\", \"recycle_bin\": true},"
                      "{\"name\": \"inner\", \"path\": \"" +
                      strTeam +
                      "/inner\", \"recycle_bin\": true},"
                      "{\"name\": \"plain\", \"path\": \"" +
                      strPlain + "\"}]}");
        service.reset(new RecycleService);
    }
    void TearDown() override {
        // Still there after every request, and it ends cleanly.
        if (!service) return;
        // A non-zero status means the service failed or was ended by a signal, and its log is
        // printed to show why. The pointer is null when SetUp stopped before starting it.
        EXPECT_EQ(service->Stop(), 0) << service->Log();
    }

    std::string strTeam, strPlain;
    std::unique_ptr<RecycleService> service;
};

struct Move {
    std::string from, to;
};

}  // namespace skytest
