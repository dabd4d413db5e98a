// The folder downloads land in, .dropbox.cache inside the sync folder, in a
// share another user can write to: whatever she puts in its place (a link
// to her folder, her own folder with a file at the name a download takes
// and a second link to that file), before a pass or while a download is
// under way, the user's download never goes into anything of hers.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>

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

// Her folder in the share, where alice's daemon may go.
const std::string kOpenTrap = kRoot + "/.hers";

// Bob, in a loop: the download folder renamed away the moment it is a
// folder again, a link to her folder put in its place, and every name that
// shows in hers written to `seen`. Only system calls after the fork.
pid_t StartSwapper(const std::string& seen) {
    const std::string gone = kRoot + "/.gone";
    const int out = open(seen.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
    const uid_t uid = Uid("bob");
    const gid_t gid = Gid("bob");
    const pid_t pid = fork();
    if (pid != 0) {
        close(out);
        return pid;
    }
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(1);
    char away[256];
    char buf[4096];
    for (unsigned i = 0;; ++i) {
        struct stat st;
        snprintf(away, sizeof away, "%s%u", gone.c_str(), i);
        if (lstat(kCache.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && rename(kCache.c_str(), away) == 0)
            symlink(kOpenTrap.c_str(), kCache.c_str());
        const int dir = open(kOpenTrap.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (long n; dir >= 0 && (n = syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0;) {
            for (long at = 0; at < n;) {
                const char* name = buf + at + 19;  // d_ino, d_off, d_reclen, d_type
                unsigned short len;
                memcpy(&len, buf + at + 16, sizeof len);
                if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) {
                    write(out, name, strlen(name));
                    write(out, "\n", 1);
                }
                at += len;
            }
        }
        if (dir >= 0) close(dir);
        usleep(200);
    }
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
        ASSERT_EQ(chmod(kTrap.c_str(), 0777), 0);  // past the umask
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

// The names of the files in the download folder and in every folder it
// was renamed to, as root sees them, while `done` is false.
std::set<std::string> Watch(const std::atomic<bool>& done) {
    std::set<std::string> names;
    auto look = [&](const std::string& dir) {
        DIR* d = opendir(dir.c_str());
        if (!d) return;
        for (dirent* e; (e = readdir(d)) != nullptr;)
            if (e->d_type == DT_REG) names.insert(e->d_name);
        closedir(d);
    };
    while (!done) {
        look(kCache);
        DIR* root = opendir(kRoot.c_str());
        for (dirent* e; root && (e = readdir(root)) != nullptr;)
            if (strncmp(e->d_name, ".gone", 5) == 0) look(kRoot + "/" + e->d_name);
        if (root) closedir(root);
        usleep(2000);
    }
    return names;
}

TEST_F(DownloadCache, ASwapWhileItDownloadsLeadsNowhereAndNamesAreNotForeseeable) {
    // Small enough for the shared threads, and large enough for one of its own.
    const long long kSizes[] = {3 << 20, 12 << 20};
    Configure(0, 4096);
    ASSERT_EQ(chmod(kRoot.c_str(), 0777), 0);  // a share every member writes to
    MakeDirAs(kOpenTrap, 0777, "bob");
    ASSERT_EQ(chmod(kOpenTrap.c_str(), 0777), 0);  // past the umask
    Start();
    const std::string seen = "/home/bob/seen";
    struct Swapper {
        pid_t pid;
        ~Swapper() {
            if (pid <= 0) return;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    };
    std::unique_ptr<Swapper> swapper(new Swapper{StartSwapper(seen)});
    ASSERT_GT(swapper->pid, 0);
    std::set<std::string> before;
    const std::string path = "/race.bin";
    for (long long size : kSizes) {
        SCOPED_TRACE(size);
        const std::string content(static_cast<size_t>(size), static_cast<char>('a' + size % 7));
        std::atomic<bool> done{false};
        std::set<std::string> names;
        std::thread watcher([&] { names = Watch(done); });
        fake_.PutFile(account_.id, path, content);
        Settle();
        Settle();
        done = true;
        watcher.join();
        EXPECT_TRUE(ReadFile(kRoot + path) == content) << ReadFile(kLog);
        EXPECT_FALSE(names.empty()) << "the download was not seen under way";
        // Each download of the same file takes a name of its own, and none
        // the file's path gives.
        EXPECT_EQ(names.count(TempName(path)), 0u);
        for (const std::string& n : names) EXPECT_EQ(before.count(n), 0u) << n;
        before.insert(names.begin(), names.end());
    }
    swapper.reset();
    EXPECT_EQ(ReadFile(seen), "") << "a download went into her folder";
}

}  // namespace
