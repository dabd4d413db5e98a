#include "recycle_client.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "harness.h"
#include "sys_result.h"

namespace skytest {

namespace {

const char kName[] = "QX_IPC_RECYBIND";  // its final NUL is part of the address

int Connect() {
    sky::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return -1;
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, kName, sizeof kName);
    socklen_t len = offsetof(sockaddr_un, sun_path) + 1 + sizeof kName;
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return -1;
    return fd.release();
}

void WaitFor(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool BecomeUser(const std::string& user) {
    struct passwd* pw = getpwnam(user.c_str());
    return pw && initgroups(user.c_str(), pw->pw_gid) == 0 && setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) == 0 &&
           setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) == 0;
}

// In the client's process: connect, wait until `go` closes, send, and copy
// the reply to `out`.
[[noreturn]] void RunClient(const RecycleRequest& r, int go, int out) {
    if (!BecomeUser(r.user)) _exit(126);
    sky::UniqueFd fd(Connect());
    if (!fd.valid()) _exit(125);
    char c;
    while (read(go, &c, 1) > 0) {
    }
    if (send(fd.get(), r.packet.data(), r.packet.size(), MSG_NOSIGNAL) < 0) _exit(124);
    struct pollfd p = {fd.get(), POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) _exit(123);
    char buf[4096];
    ssize_t n = recv(fd.get(), buf, sizeof buf, 0);
    if (n > 0 && write(out, buf, static_cast<size_t>(n)) != n) _exit(122);
    _exit(0);
}

}  // namespace

RecycleService::RecycleService() : strLog_(TempDir() + "/service.log") {
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        int log = open(strLog_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log < 0 || dup2(log, 2) < 0) _exit(127);
        // As its unit starts it: root, bounded to the two capabilities the
        // change of identity needs.
        execl("/usr/bin/setpriv", "setpriv", "--bounding-set=-all,+setuid,+setgid", SKYTEST_RECYCLE_SERVICE,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        sky::UniqueFd probe(Connect());
        if (probe.valid()) return;
        if (std::chrono::steady_clock::now() > deadline || waitpid(pid_, nullptr, WNOHANG) == pid_)
            throw std::runtime_error("recycle-bin service did not start: " + Log());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

RecycleService::~RecycleService() { Stop(); }

int RecycleService::Stop() {
    if (pid_ < 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string RecycleService::Log() const { return ReadFile(strLog_); }

std::vector<std::string> AskRecycleBin(const std::vector<RecycleRequest>& requests) {
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    sky::UniqueFd goRead(go[0]), goWrite(go[1]);
    std::vector<pid_t> pids;
    std::vector<sky::UniqueFd> outs;
    for (const RecycleRequest& r : requests) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        sky::UniqueFd outRead(out[0]), outWrite(out[1]);
        pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("fork");
        if (pid == 0) {
            goWrite.reset();
            RunClient(r, goRead.get(), outWrite.get());
        }
        pids.push_back(pid);
        outs.push_back(std::move(outRead));
    }
    goWrite.reset();
    std::vector<std::string> replies;
    for (size_t i = 0; i < outs.size(); ++i) {
        std::string reply;
        sky::ReadAll(outs[i].get(), 4096, reply);
        replies.push_back(reply);
        WaitFor(pids[i]);
    }
    return replies;
}

std::string AskRecycleBin(const std::string& user, const std::string& packet) {
    return AskRecycleBin({{user, packet}})[0];
}

IdleRecycleClient::IdleRecycleClient() : fd_(Connect()) {
    if (fd_ < 0) throw std::runtime_error("connect to the recycle-bin service");
}

IdleRecycleClient::~IdleRecycleClient() { close(fd_); }

}  // namespace skytest
