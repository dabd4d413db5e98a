// The service's loop: connections, reports, and the shares handed out each
// tick.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "budget_file.h"
#include "budget_protocol.h"
#include "budget_service.h"
#include "fair_share.h"
#include "sys_result.h"

namespace sky::budget {

namespace {

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Read stores the demand and sets answerDue; Tick clears it once a share has gone out and keeps
// that share in sent.
struct Peer {
    UniqueFd fd;
    uid_t uid = 0;
    Demand demand;
    double heard = 0;  // the last demand, or the connection while none came
    bool spoke = false;
    double since = 0;  // connected
    uint64_t demands = 0;
    bool answerDue = false;
    bool sentOnce = false;
    Share sent;
};

// The budget file as it was last read: read again when any of these moved.
struct FileStamp {
    // All zero for a missing file, so two looks at a missing file count as unchanged. The inode
    // catches a file replaced by a rename with the same size and time.
    bool exists = false;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{0, 0};
    bool operator==(const FileStamp& o) const {
        return exists == o.exists && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileStamp Stamp(const std::string& path) {
    FileStamp s;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    return s;
}

// Single-threaded loop over one listener and at most one connection per user. Connections leave
// peers_ through Forget alone; Drop just queues the uid in dropped_, because its callers still
// hold a reference or an iterator into the map.
class Server {
public:
    Server(int listener, std::string confPath) : listener_(listener), confPath_(std::move(confPath)) {}
    int Run();

private:
    void ReloadBudget();
    void Accept();
    void Read(Peer& p);
    void Tick(double now);
    Share Allocate(const Peer& p, const std::vector<const Peer*>& active, double now) const;
    void Drop(uid_t uid, const char* why);
    void Forget(uid_t uid);
    void ForgetDropped();

    int listener_;
    std::string confPath_;
    FileStamp stamp_;
    Budget budget_;
    bool budgetRead_ = false;
    std::map<uid_t, std::unique_ptr<Peer>> peers_;
    std::vector<uid_t> dropped_;
};

void Server::ReloadBudget() {
    FileStamp now = Stamp(confPath_);
    if (budgetRead_ && now == stamp_) return;
    // Stamped before the read: if the file changes in between, the next look sees a different
    // stamp and reads again.
    stamp_ = now;
    Budget b;
    std::string why;
    // A missing file gives -ENOENT and an empty b, so deleting the file lifts both limits and all
    // weights.
    int rc = ReadBudget(confPath_.c_str(), b, why);
    if (rc == -EINVAL) {
        // A file being written, or a mistake: the last good budget holds.
        fprintf(stderr, "%s %s; the budget stays as it was\n", confPath_.c_str(), why.c_str());
        return;
    }
    if (budgetRead_ && b == budget_) return;
    budget_ = b;
    budgetRead_ = true;
    fprintf(stderr, "budget: upload %llu KiB/s, download %llu KiB/s (0: none), %zu users weighted\n",
            static_cast<unsigned long long>(b.up / 1024), static_cast<unsigned long long>(b.down / 1024),
            b.weights.size());
}

void Server::Accept() {
    for (;;) {
        // The loop ends only when accept4 fails, so the listener must be non-blocking; the flags
        // here apply to the new socket alone.
        UniqueFd fd(accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) return;
        struct ucred cred;
        socklen_t len = sizeof cred;
        if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) continue;
        auto found = peers_.find(cred.uid);
        if (found == peers_.end() && peers_.size() >= kMaxPeers) continue;
        // The user's newer connection speaks for the user from now on.
        if (found != peers_.end()) Forget(cred.uid);
        auto p = std::make_unique<Peer>();
        p->fd = std::move(fd);
        p->uid = cred.uid;
        p->heard = p->since = Now();
        peers_[cred.uid] = std::move(p);
    }
}

void Server::Drop(uid_t uid, const char* why) {
    if (why) fprintf(stderr, "uid %u: %s; connection closed\n", static_cast<unsigned>(uid), why);
    dropped_.push_back(uid);
}

// What a daemon said over its connection, once it is gone.
void Server::Forget(uid_t uid) {
    auto it = peers_.find(uid);
    if (it == peers_.end()) return;
    const Peer& p = *it->second;
    fprintf(stderr, "uid %u: %llu demands in %.1f s\n", static_cast<unsigned>(uid),
            static_cast<unsigned long long>(p.demands), Now() - p.since);
    peers_.erase(it);
}

void Server::ForgetDropped() {
    for (uid_t uid : dropped_) Forget(uid);
    dropped_.clear();
}

void Server::Read(Peer& p) {
    for (;;) {
        char buf[kMaxMessage + 1];
        // With MSG_TRUNC recv returns a message's full length even when it was cut to fit, so an
        // overlong one is caught by the size test before ParseDemand could be given a length
        // beyond buf.
        ssize_t n = recv(p.fd.get(), buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Drop(p.uid, nullptr);
            return;
        }
        if (n == 0) {
            Drop(p.uid, nullptr);
            return;
        }
        Demand d;
        if (static_cast<size_t>(n) > kMaxMessage || !ParseDemand(buf, static_cast<size_t>(n), d)) {
            Drop(p.uid, "not a demand");
            return;
        }
        // The kernel's uid from Accept decides; a message cannot claim another user's share.
        if (d.uid != p.uid) {
            Drop(p.uid, "a demand in another user's name");
            return;
        }
        p.demand = d;
        p.heard = Now();
        p.spoke = true;
        p.demands += 1;
        p.answerDue = true;
    }
}

// The share of p, worked out per direction from one claim for each active peer. A peer heard
// lately that wants something gets its entry of FairShares; a silent or idle one gets what a
// newcomer would, with its own limit and weight.
Share Server::Allocate(const Peer& p, const std::vector<const Peer*>& active, double now) const {
    Share s;
    const bool fresh = now - p.heard <= kSilentAfter;
    for (int dir = 0; dir < 2; ++dir) {
        const uint64_t budget = dir == 0 ? budget_.up : budget_.down;
        if (budget == 0) continue;
        auto side = [dir](const Peer* q) { return dir == 0 ? q->demand.up : q->demand.down; };
        std::vector<Claim> claims;
        size_t mine = active.size();
        for (size_t i = 0; i < active.size(); ++i) {
            const Direction d = side(active[i]);
            Claim c{d.want, d.limit, budget_.WeightOf(active[i]->uid)};
            // A silent peer keeps its place, so claims stay in step with active, but it asks for
            // nothing.
            if (!(now - active[i]->heard <= kSilentAfter)) c.want = 0;
            if (active[i] == &p) mine = i;
            claims.push_back(c);
        }
        uint64_t share;
        if (fresh && mine < claims.size() && claims[mine].want > 0) {
            share = FairShares(budget, claims)[mine];
        } else {
            if (mine < claims.size()) claims[mine].want = 0;
            share = ShareOfANewcomer(budget, claims, side(&p).limit, budget_.WeightOf(p.uid));
        }
        // 0 would read as no budget at all.
        if (share == 0) share = 1;
        (dir == 0 ? s.up : s.down) = share;
    }
    return s;
}

void Server::Tick(double now) {
    ReloadBudget();
    // Drop only queues here, so the map is not changed under the loop. The erasing must come
    // before all collects pointers to the peers.
    for (auto& kv : peers_)
        if (now - kv.second->heard > kDropAfter) Drop(kv.first, "silent");
    ForgetDropped();
    std::vector<const Peer*> all;
    for (auto& kv : peers_) all.push_back(kv.second.get());
    for (auto& kv : peers_) {
        Peer& p = *kv.second;
        if (!p.spoke) continue;
        Share s = Allocate(p, all, now);
        // Silent when there is no news: an unchanged share goes out again only to answer a demand.
        if (!p.answerDue && p.sentOnce && s == p.sent) continue;
        std::string msg = FormatShare(s);
        ssize_t n = send(p.fd.get(), msg.data(), msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            Drop(p.uid, nullptr);
            continue;
        }
        if (n < 0) continue;  // a peer that reads nothing gets its news later
        p.sent = s;
        p.sentOnce = true;
        p.answerDue = false;
    }
    ForgetDropped();
}

int Server::Run() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Blocked first, so the signals arrive through sigs as a poll event rather than killing the
    // process; Run then returns 0.
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    UniqueFd sigs(signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!sigs.valid()) return ErrnoResult();
    signal(SIGPIPE, SIG_IGN);
    ReloadBudget();
    double nextTick = Now();
    for (;;) {
        // Slots 0 and 1 are fixed; the peer polled at fds[i] has its uid at order[i - 2]. Rebuilt
        // each turn, since peers come and go.
        std::vector<pollfd> fds{{sigs.get(), POLLIN, 0}, {listener_, POLLIN, 0}};
        std::vector<uid_t> order;
        for (auto& kv : peers_) {
            fds.push_back({kv.second->fd.get(), POLLIN, 0});
            order.push_back(kv.first);
        }
        const double wait = nextTick - Now();
        // The cast drops the fraction, so 1 ms is added: 15.4 ms waits 16. Without it the loop
        // would wake early and spin until the tick is due.
        int rc = poll(fds.data(), fds.size(), wait > 0 ? static_cast<int>(wait * 1000) + 1 : 0);
        if (rc < 0 && errno != EINTR) return ErrnoResult();
        if (fds[0].revents) return 0;
        if (fds[1].revents) Accept();
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            auto it = peers_.find(order[i - 2]);
            // Replaced meanwhile by the user's newer connection.
            if (it == peers_.end() || it->second->fd.get() != fds[i].fd) continue;
            Read(*it->second);
        }
        // Before the next Accept, so a queued uid cannot remove a newer connection of the same
        // user.
        ForgetDropped();
        const double now = Now();
        if (now >= nextTick) {
            Tick(now);
            nextTick = now + kTickSeconds;
        }
    }
}

}  // namespace

// Blocks until SIGTERM or SIGINT, which give 0, or until signalfd or poll fails. The listener
// stays the caller's to close.
int ServeBudget(int listener, const std::string& confPath) { return Server(listener, confPath).Run(); }

}  // namespace sky::budget
