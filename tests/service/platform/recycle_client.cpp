/*
 * Runs the recycle-bin service as a child process and talks to it over an abstract Unix socket as
 * chosen users. RecycleService forks, prepares the environment and descriptors, and executes the
 * service through setpriv, then waits until a connection succeeds. AskRecycleBin forks one client
 * per request, because changing user cannot be undone in the test process. The clients share a
 * "go" pipe whose closing releases them, and each returns its reply through a pipe of its own.
 */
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

#include <cctype>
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

// The unit's CapabilityBoundingSet= in setpriv's words: "-all,+setuid,...".
std::string UnitBoundingSet() {
    // Starts from nothing and adds what the unit lists: "CapabilityBoundingSet=CAP_SETUID
    // CAP_SETGID" gives "-all,+setuid,+setgid". With no such line the set stays empty.
    std::string set = "-all";
    for (const std::string& line : Lines(ReadFile(SKYTEST_RECYCLE_UNIT))) {
        const std::string key = "CapabilityBoundingSet=";
        if (line.compare(0, key.size(), key) != 0) continue;
        // The added space ends the last word, so the loop finds it like the others.
        std::string caps = line.substr(key.size()) + " ";
        for (size_t i = 0, j; (j = caps.find(' ', i)) != std::string::npos; i = j + 1) {
            std::string cap = caps.substr(i, j - i);
            // Also skips the empty words that double spaces produce.
            if (cap.compare(0, 4, "CAP_") != 0) continue;
            std::string name;
            for (char ch : cap.substr(4)) name += static_cast<char>(tolower(static_cast<unsigned char>(ch)));
            set += ",+" + name;
        }
    }
    return set;
}

}  // namespace

int ConnectRecycleBin() {
    sky::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return -1;
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The first byte of sun_path stays 0, which marks an abstract address that has no file behind
    // it.
    memcpy(addr.sun_path + 1, kName, sizeof kName);
    // The length is part of an abstract address, so it counts exactly the leading NUL and the 16
    // bytes of kName; passing sizeof addr would name a different address.
    socklen_t len = offsetof(sockaddr_un, sun_path) + 1 + sizeof kName;
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return -1;
    return fd.release();
}

bool BecomeUser(const std::string& user) {
    struct passwd* pw = getpwnam(user.c_str());
    // The order matters: groups and group id are set while the process still has the privilege,
    // and the user id goes last. Setting real, effective and saved ids leaves no way back.
    return pw && initgroups(user.c_str(), pw->pw_gid) == 0 && setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) == 0 &&
           setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) == 0;
}

namespace {

void WaitFor(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// In the client's process: connect, wait until `go` closes, send, and copy
// the reply to `out`.
[[noreturn]] void RunClient(const RecycleRequest& r, int go, int out) {
    // The user changes before connecting, because the kernel records a peer's credentials at
    // connect. Each failing step has its own exit status, from 126 down to 122.
    if (!BecomeUser(r.user)) _exit(126);
    sky::UniqueFd fd(ConnectRecycleBin());
    if (!fd.valid()) _exit(125);
    char c;
    // No byte is ever written to this pipe; read returns 0 once the last write end is closed.
    while (read(go, &c, 1) > 0) {
    }
    if (send(fd.get(), r.packet.data(), r.packet.size(), MSG_NOSIGNAL) < 0) _exit(124);
    struct pollfd p = {fd.get(), POLLIN, 0};
    // A hang-up also wakes poll. recv then returns no data, nothing is copied, and the caller sees
    // an empty reply.
    if (poll(&p, 1, r.iWaitMs) != 1) _exit(123);
    char buf[4096];
    ssize_t n = recv(fd.get(), buf, sizeof buf, 0);
    if (n > 0 && write(out, buf, static_cast<size_t>(n)) != n) _exit(122);
    _exit(0);
}

}  // namespace

RecycleService::RecycleService(const RecycleServiceStart& how) : strLog_(TempDir() + "/service.log") {
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        int log = open(strLog_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log < 0 || dup2(log, 2) < 0) _exit(127);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        if (how.iPassedFd >= 0) {
            // dup2 clears close-on-exec on the copy, but does nothing when the descriptor is
            // already 3, so the flag is cleared explicitly.
            if (dup2(how.iPassedFd, 3) < 0 || fcntl(3, F_SETFD, 0) != 0) _exit(127);
            // Must be the child's own pid, hence set after the fork; it stays right through both
            // execs.
            env.push_back("LISTEN_PID=" + std::to_string(getpid()));
            env.push_back("LISTEN_FDS=1");
        }
        if (!how.strNotifySocket.empty()) env.push_back("NOTIFY_SOCKET=" + how.strNotifySocket);
        std::vector<char*> envp;
        // These pointers reach into the strings of env, which must not change from here on.
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        // As its unit starts it: root, bounded to the capabilities the unit
        // leaves it.
        std::string bounding = "--bounding-set=" + UnitBoundingSet();
        std::string service = SKYTEST_RECYCLE_SERVICE;
        char* argv[] = {const_cast<char*>("setpriv"), &bounding[0], &service[0], nullptr};
        execve("/usr/bin/setpriv", argv, envp.data());
        _exit(127);
    }
    WaitListening(pid_, ConnectRecycleBin, "recycle-bin service did not start", strLog_);
}

RecycleService::~RecycleService() { Stop(); }

int RecycleService::Stop() {
    if (pid_ < 0) return -1;
    const int status = StopChild(pid_);
    // Makes a second Stop return -1, so the destructor does nothing after an explicit stop.
    pid_ = -1;
    return status;
}

std::vector<pid_t> RecycleService::Workers() const {
    std::vector<pid_t> pids;
    std::string self = std::to_string(pid_);
    // The kernel lists the child pids on one line, separated by spaces; the test for j > i skips
    // an empty word.
    for (const std::string& word : Lines(ReadFile("/proc/" + self + "/task/" + self + "/children")))
        for (size_t i = 0, j; i < word.size(); i = j + 1) {
            j = word.find(' ', i);
            if (j == std::string::npos) j = word.size();
            if (j > i) pids.push_back(static_cast<pid_t>(std::stol(word.substr(i, j - i))));
        }
    return pids;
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
            // The child drops its inherited write end, or its own copy would keep it from ever
            // seeing the pipe close.
            goWrite.reset();
            RunClient(r, goRead.get(), outWrite.get());
        }
        pids.push_back(pid);
        // The parent's write end closes at the end of each turn, so later children do not inherit
        // it and the read below ends when this client exits.
        outs.push_back(std::move(outRead));
    }
    // Closes the parent's write end, the signal for the clients to send.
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

IdleRecycleClient::IdleRecycleClient() : fd_(ConnectRecycleBin()) {
    if (fd_ < 0) throw std::runtime_error("connect to the recycle-bin service");
}

IdleRecycleClient::~IdleRecycleClient() { close(fd_); }

}  // namespace skytest
