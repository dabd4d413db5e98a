// Removal from the local tree through the real recycle-bin service, as a
// user's daemon makes it: the client and the service speak one protocol.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "harness.h"
#include "localfsm.h"
#include "recycle_client.h"

using namespace skytest;

namespace {

// LocalFSM::Remove's result, run in a child as `user` (0-255).
int RemoveAs(const std::string& user, const std::string& root, const std::string& id) {
    pid_t pid = fork();
    if (pid == 0) {
        struct passwd* pw = getpwnam(user.c_str());
        if (!pw || initgroups(user.c_str(), pw->pw_gid) != 0 || setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) != 0 ||
            setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) != 0)
            _exit(126);
        std::string error;
        int rc = std::make_unique<LocalFSM>(root.c_str())->Remove(id.c_str(), error);
        _exit(rc & 0xff);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Own(const std::string& path) {
    if (lchown(path.c_str(), Uid("alice"), Gid("alice")) != 0) ADD_FAILURE() << "chown " << path;
}

}  // namespace

TEST(LocalRecycle, ATreeGoesIntoTheHomesRecycleBin) {
    SKYTEST_REQUIRE_SANDBOX();
    // No share configuration: the homes share, which keeps a bin.
    unlink("/usr/local/Wharfbay/etc/shares.json");
    const std::string root = "/home/alice/sync";
    for (const char* d : {"", "/docs", "/docs/old"}) {
        mkdir((root + d).c_str(), 0755);
        Own(root + d);
    }
    for (const char* f : {"/docs/a.txt", "/docs/old/b.txt"}) {
        WriteFile(root + f, f);
        Own(root + f);
    }
    RecycleService service;
    EXPECT_EQ(RemoveAs("alice", root, "/docs"), 0);
    EXPECT_FALSE(Exists(root + "/docs"));
    EXPECT_EQ(ReadFile("/home/alice/#recycle/sync/docs/a.txt"), "/docs/a.txt");
    EXPECT_EQ(ReadFile("/home/alice/#recycle/sync/docs/old/b.txt"), "/docs/old/b.txt");
    EXPECT_EQ(service.Stop(), 0) << service.Log();
}

TEST(LocalRecycle, AFileTheHomesBinCannotTakeStaysWhereItIs) {
    SKYTEST_REQUIRE_SANDBOX();
    unlink("/usr/local/Wharfbay/etc/shares.json");
    const std::string root = "/home/alice/sync";
    mkdir(root.c_str(), 0755);
    Own(root);
    // Another user's plain file where alice's bin belongs.
    WriteFile("/home/alice/#recycle", "not a folder");
    if (lchown("/home/alice/#recycle", Uid("mallory"), Gid("mallory")) != 0) ADD_FAILURE() << "chown";
    WriteFile(root + "/keep.txt", "alice's");
    Own(root + "/keep.txt");
    RecycleService service;
    EXPECT_EQ(RemoveAs("alice", root, "/keep.txt"), 0xff) << "-1: refused";
    EXPECT_EQ(ReadFile(root + "/keep.txt"), "alice's");
    EXPECT_EQ(service.Stop(), 0) << service.Log();
}
