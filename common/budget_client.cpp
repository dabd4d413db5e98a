// The reporting thread. It reads the limiters' counters, never their locks,
// and sets a rate only when it changed, since a rate change waits for a
// grant that is sleeping.
#include "budget_client.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "diag.h"

namespace sky::budget {

namespace {

// A direction that used less than this part of its share over a whole
// report wants what it used and room to grow, so the rest goes to others.
const double kUnderUse = 0.8;
const double kGrowth = 2.0;
const uint64_t kLeastWant = 16 * 1024;
// How often the thread looks at the limiters while connected (transferring
// or not), and tries to connect while no service answers.
const int kLookMillis = 50;
const int kIdleLookMillis = 250;
const double kRetrySeconds = 1.0;

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool Active(BandwidthLimiter& bl, uint64_t lastGranted) {
    return bl.TransfersInFlight() > 0 || bl.GrantedBytes() != lastGranted;
}

}  // namespace

BudgetClient::BudgetClient(BandwidthLimiter& up, BandwidthLimiter& down, std::string socketPath)
    : up_{up}, down_{down}, path_(std::move(socketPath)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

BudgetClient::~BudgetClient() { Stop(); }

void BudgetClient::SetOwnLimits(uint64_t up, uint64_t down) {
    std::lock_guard<std::mutex> g(mutex_);
    up_.own = up;
    down_.own = down;
    Apply();
}

void BudgetClient::Start() {
    if (thread_.joinable() || !wake_.valid()) return;
    thread_ = std::thread([this] { Run(); });
}

void BudgetClient::Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    const uint64_t one = 1;
    if (write(wake_.get(), &one, sizeof one) < 0) {
        // The counter is full: the thread is being woken already.
    }
    thread_.join();
}

// The limiter's rate: the share within the own limit, or the own limit.
void BudgetClient::Apply() {
    for (Side* s : {&up_, &down_}) {
        uint64_t rate = s->own;
        if (s->share > 0) rate = s->own > 0 ? std::min(s->own, s->share) : s->share;
        if (static_cast<double>(rate) == s->applied) continue;
        s->applied = static_cast<double>(rate);
        s->bl.SetBandwidth(static_cast<double>(rate));
    }
}

bool BudgetClient::Connect() {
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (!fd.valid() || path_.size() >= sizeof addr.sun_path) return false;
    memcpy(addr.sun_path, path_.c_str(), path_.size());
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    // Only root's service may set our rates.
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != 0) {
        if (!warned_) SKY_DIAG("the bandwidth budget socket %s is not root's: own limits hold\n", path_.c_str());
        warned_ = true;
        return false;
    }
    conn_ = std::move(fd);
    lastReport_ = 0;
    return true;
}

Direction BudgetClient::Want(Side& s, double seconds) {
    const uint64_t granted = s.bl.GrantedBytes();
    const bool wasActive = s.active;
    s.active = Active(s.bl, s.lastGranted);
    const double used = seconds > 0 ? static_cast<double>(granted - s.lastGranted) / seconds : 0;
    s.lastGranted = granted;
    Direction d;
    d.limit = s.own;
    if (!s.active) return d;
    d.want = s.own > 0 ? s.own : kUnlimited;
    // A whole report's use well below the share: the transfers are held up
    // elsewhere (the service, the disk, small files). Not after a report
    // that came late: then this process itself was held up.
    const bool whole = wasActive && seconds > 0 && seconds <= 2 * kReportSeconds;
    if (whole && s.share > 0 && used < kUnderUse * static_cast<double>(s.share))
        d.want = std::min(d.want, std::max(kLeastWant, static_cast<uint64_t>(used * kGrowth)));
    return d;
}

void BudgetClient::Report(double now) {
    Demand d;
    d.uid = geteuid();
    {
        std::lock_guard<std::mutex> g(mutex_);
        const double seconds = lastReport_ > 0 ? now - lastReport_ : 0;
        d.up = Want(up_, seconds);
        d.down = Want(down_, seconds);
    }
    lastReport_ = now;
    const std::string msg = FormatDemand(d);
    if (send(conn_.get(), msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) conn_.reset();
        return;
    }
    sent_ += 1;
}

void BudgetClient::Receive(double now) {
    for (;;) {
        char buf[kMaxMessage + 1];
        ssize_t n = recv(conn_.get(), buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        Share s;
        if (n <= 0 || static_cast<size_t>(n) > kMaxMessage || !ParseShare(buf, static_cast<size_t>(n), s)) {
            conn_.reset();  // its last share holds for the grace time
            return;
        }
        std::lock_guard<std::mutex> g(mutex_);
        up_.share = s.up;
        down_.share = s.down;
        lastShare_ = now;
        Apply();
    }
}

void BudgetClient::Run() {
    while (!stop_) {
        const double now = Now();
        if (!conn_.valid() && now - lastAttempt_ >= kRetrySeconds) {
            lastAttempt_ = now;
            Connect();
        }
        if (lastShare_ > 0 && now - lastShare_ > kShareGraceSeconds) {
            std::lock_guard<std::mutex> g(mutex_);
            up_.share = down_.share = 0;
            lastShare_ = 0;
            Apply();
        }
        const bool busy = up_.active || down_.active;
        if (conn_.valid()) {
            const double gap = now - lastReport_;
            bool changed = Active(up_.bl, up_.lastGranted) != up_.active ||
                           Active(down_.bl, down_.lastGranted) != down_.active;
            if (gap >= (busy ? kReportSeconds : kIdleReportSeconds) || (changed && gap >= kMinGapSeconds))
                Report(now);
        }
        pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {conn_.get(), POLLIN, 0}};
        const int timeout =
            !conn_.valid() ? static_cast<int>(kRetrySeconds * 1000) : busy ? kLookMillis : kIdleLookMillis;
        if (poll(fds, conn_.valid() ? 2 : 1, timeout) > 0 && conn_.valid() && fds[1].revents) Receive(Now());
    }
}

}  // namespace sky::budget
