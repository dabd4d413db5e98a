/*
 * Forks, switches to the given user and executes the daemon with its standard error going to a
 * file. The parent keeps the pid; Exit polls for the end and stores the status, which then tells
 * the destructor whether a process is left to kill and reap.
 */
#include "daemon_child.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "harness.h"
#include "skyloft_config.h"

namespace skytest {

DaemonChild::DaemonChild(const std::string& user, const std::vector<std::string>& args)
    : err_(TempDir() + "/stderr") {
    const uid_t uid = Uid(user);
    const gid_t gid = Gid(user);
    std::vector<std::string> argv{SKYLOFT_DAEMON_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    pid_ = fork();
    if (pid_ != 0) return;
    int fd = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDWR);
    if (fd < 0 || null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(fd, 2) < 0) _exit(125);
    // The groups go first: once setuid has given up root they can no longer be changed.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
    execv(cargv[0], cargv.data());
    _exit(127);
}

DaemonChild::~DaemonChild() {
    if (status_ >= 0 || pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

int DaemonChild::Exit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int st;
        // Skipped once a status is stored, since a reaped pid may already belong to another
        // process.
        if (status_ < 0 && waitpid(pid_, &st, WNOHANG) == pid_)
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (status_ >= 0 || std::chrono::steady_clock::now() >= end) return status_;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string DaemonChild::Err() const { return ReadFile(err_); }

}  // namespace skytest
