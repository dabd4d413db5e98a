/*
 * Sets up what the local file-system tests run against: scratch mounts, a share table, special
 * files and a forked recycle-bin process. The mount, pipe, link and folder helpers throw when
 * their system call fails. FakeRecycleBin shares a state folder with its child: the constructor
 * returns only once a file named "ready" appears there, and Requests reads the log kept beside it.
 * The destructor ends the child and reaps it.
 */
#include "localfs_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "harness.h"
#include "skyloft_config.h"

namespace skytest {

std::string MountTmpfs(const std::string& options) {
    if (!InSandbox()) throw std::runtime_error("tmpfs mounts only inside the sandbox");
    std::string dir = TempDir();
    if (mount("skytest", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
        throw std::runtime_error("mount tmpfs: " + std::string(strerror(errno)));
    return dir;
}

void ConfigureShare(const std::string& path, bool bRecycleBin) {
    std::string conf = SKYLOFT_PLATFORM_CONF;
    std::string dir = conf.substr(0, conf.rfind('/'));
    // The result is ignored because the folder may already exist.
    mkdir(dir.c_str(), 0755);
    // The path goes into the JSON text unescaped, so it must hold no quote or backslash.
    WriteFile(conf, "{\"shares\": [{\"name\": \"data\", \"path\": \"" + path + "\", \"recycle_bin\": " +
                        (bRecycleBin ? "true" : "false") + "}]}");
}

void MakeFifo(const std::string& path) {
    if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path);
}

void MakeLink(const std::string& target, const std::string& path) {
    if (symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("symlink " + path);
}

void MakeDir(const std::string& path, mode_t mode) {
    if (mkdir(path.c_str(), mode) != 0) throw std::runtime_error("mkdir " + path);
}

FakeRecycleBin::FakeRecycleBin(const std::string& mode, const std::string& user) : strState_(TempDir()) {
    // The child runs as this user and has to be able to create files in the state folder.
    if (!user.empty() && chown(strState_.c_str(), Uid(user), Gid(user)) != 0) throw std::runtime_error("chown");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        if (user.empty()) {
            execl(SKYTEST_RECYCLE_BIN_FAKE, SKYTEST_RECYCLE_BIN_FAKE, strState_.c_str(), mode.c_str(),
                  static_cast<char*>(nullptr));
        } else {
            std::string as = "--reuid=" + user, group = "--regid=" + user;
            // setpriv replaces itself with the program, so pid_ remains the process to signal and
            // reap.
            execl("/usr/bin/setpriv", "setpriv", as.c_str(), group.c_str(), "--init-groups", SKYTEST_RECYCLE_BIN_FAKE,
                  strState_.c_str(), mode.c_str(), static_cast<char*>(nullptr));
        }
        // Reached only when exec failed; _exit skips the exit handlers copied from the test
        // process.
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Exists(strState_ + "/ready")) {
        // Polling the child as well ends the wait at once when it dies early, for example with
        // 127, instead of after 30 seconds.
        if (std::chrono::steady_clock::now() > deadline || waitpid(pid_, nullptr, WNOHANG) == pid_)
            throw std::runtime_error("recycle-bin stand-in did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

FakeRecycleBin::~FakeRecycleBin() {
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::vector<std::string> FakeRecycleBin::Requests() const { return Lines(ReadFile(strState_ + "/requests")); }

}  // namespace skytest
