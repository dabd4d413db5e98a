#include "budget_peers.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "bandwidth_limiter.h"
#include "budget_client.h"
#include "harness.h"
#include "skyloft_config.h"
#include "sys_result.h"

namespace skytest {

namespace {

void Reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool BecomeUser(const std::string& user) {
    struct passwd* pw = getpwnam(user.c_str());
    return pw && initgroups(user.c_str(), pw->pw_gid) == 0 && setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) == 0 &&
           setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) == 0;
}

int Connect(const std::string& path) {
    sky::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (!fd.valid() || connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    return fd.release();
}

// One byte with room for one descriptor beside it.
struct FdMessage {
    char byte = 0;
    iovec iov{&byte, 1};
    alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    FdMessage() {
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = ctl;
        msg.msg_controllen = sizeof ctl;
    }
};

bool SendFd(int over, int fd) {
    FdMessage m;
    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(over, &m.msg, 0) == 1;
}

int ReceiveFd(int over) {
    FdMessage m;
    if (recvmsg(over, &m.msg, MSG_CMSG_CLOEXEC) != 1) return -1;
    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    if (!c || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd;
    memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

std::atomic<bool> gTransferring{true};
void EndTransfers(int) { gTransferring = false; }
void TakeUpTransfers(int) { gTransferring = true; }

// The stand-in daemon's process: never returns.
[[noreturn]] void RunDaemon(const std::string& user, uint64_t ownUp, const std::string& record) {
    sky::UniqueFd out(open(record.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.valid() || !BecomeUser(user)) _exit(126);
    signal(SIGUSR1, EndTransfers);
    signal(SIGUSR2, TakeUpTransfers);
    BandwidthLimiter up, down;
    sky::budget::BudgetClient client(up, down, SKYLOFT_BUDGET_SOCKET);
    client.SetOwnLimits(ownUp, 0);
    client.Start();
    std::thread mover([&] {
        for (;;) {
            if (!gTransferring) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            BandwidthLimiter::InFlight counted(up);
            while (gTransferring) {
                up.GetAvailableSize(1, 1 << 20);
                // Unlimited: a link of about a gigabyte a second.
                if (up.Rate() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    mover.detach();
    for (;;) {
        char line[96];
        int n = snprintf(line, sizeof line, "%.4f %llu %llu\n", MonoNow(),
                         static_cast<unsigned long long>(up.GrantedBytes()),
                         static_cast<unsigned long long>(client.MessagesSent()));
        if (write(out.get(), line, static_cast<size_t>(n)) != n) _exit(125);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

double MonoNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void WriteBudget(uint64_t upKib, uint64_t downKib) {
    const std::string tmp = std::string(SKYLOFT_BUDGET_CONF) + ".new";
    WriteFile(tmp, "{\"upload_limit\": " + std::to_string(upKib) + ", \"download_limit\": " + std::to_string(downKib) +
                       "}\n");
    if (rename(tmp.c_str(), SKYLOFT_BUDGET_CONF) != 0) throw std::runtime_error("rename budget");
}

void RemoveBudget() { unlink(SKYLOFT_BUDGET_CONF); }

BudgetService::BudgetService() : log_(TempDir() + "/budget.log") { Start(); }

BudgetService::~BudgetService() { Stop(); }

void BudgetService::Start() {
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log < 0 || dup2(log, 2) < 0) _exit(127);
        // As its unit starts it: root without any capability.
        execl("/usr/bin/setpriv", "setpriv", "--bounding-set=-all", "--inh-caps=-all", SKYTEST_BUDGET_SERVICE,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    WaitListening(pid_, [] { return Connect(SKYLOFT_BUDGET_SOCKET); }, "the budget service did not start", log_);
}

int BudgetService::Stop() {
    if (pid_ < 0) return -1;
    const int status = StopChild(pid_);
    pid_ = -1;
    return status;
}

std::string BudgetService::Log() const { return ReadFile(log_); }

int ConnectAs(const std::string& user, const std::string& path) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    sky::UniqueFd mine(pair[0]), theirs(pair[1]);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        sky::UniqueFd fd;
        if (BecomeUser(user)) fd.reset(Connect(path));
        _exit(fd.valid() && SendFd(theirs.get(), fd.get()) ? 0 : 1);
    }
    theirs.reset();
    int fd = ReceiveFd(mine.get());
    Reap(pid);
    return fd;
}

bool LatestShare(int fd, int ms, sky::budget::Share& out, bool* closed) {
    bool got = false;
    const double end = MonoNow() + ms / 1000.0;
    for (;;) {
        const int left = static_cast<int>((end - MonoNow()) * 1000);
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) return got;
        char buf[sky::budget::kMaxMessage];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            return got;
        }
        got = sky::budget::ParseShare(buf, static_cast<size_t>(n), out) || got;
    }
}

BudgetDaemon::BudgetDaemon(const std::string& user, uint64_t ownUp) : record_(TempDir() + "/moved") {
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) RunDaemon(user, ownUp, record_);
}

BudgetDaemon::~BudgetDaemon() {
    kill(pid_, SIGKILL);
    Reap(pid_);
}

void BudgetDaemon::SetTransferring(bool on) { kill(pid_, on ? SIGUSR2 : SIGUSR1); }

void BudgetDaemon::Pause() { kill(pid_, SIGSTOP); }
void BudgetDaemon::Resume() { kill(pid_, SIGCONT); }

std::vector<BudgetDaemon::Sample> BudgetDaemon::Samples() const {
    std::vector<Sample> out;
    for (const std::string& line : Lines(ReadFile(record_))) {
        Sample s;
        if (sscanf(line.c_str(), "%lf %lf %lf", &s.t, &s.bytes, &s.messages) == 3) out.push_back(s);
    }
    return out;
}

double BudgetDaemon::At(const std::vector<Sample>& s, double t, double Sample::*field) const {
    if (s.empty() || t <= s.front().t) return s.empty() ? 0 : s.front().*field;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i].t < t) continue;
        const double f = (t - s[i - 1].t) / (s[i].t - s[i - 1].t);
        return s[i - 1].*field + f * (s[i].*field - s[i - 1].*field);
    }
    return s.back().*field;
}

double BudgetDaemon::BytesBetween(double t0, double t1) const {
    std::vector<Sample> s = Samples();
    return At(s, t1, &Sample::bytes) - At(s, t0, &Sample::bytes);
}

double BudgetDaemon::MessagesBetween(double t0, double t1) const {
    std::vector<Sample> s = Samples();
    return At(s, t1, &Sample::messages) - At(s, t0, &Sample::messages);
}

}  // namespace skytest
