// The recycle-bin service's loop: one thread and poll over every
// connection, so a client that never sends holds nobody else up; the moves
// run in children of their own. What one user may hold (connections and
// moves) is capped below the totals, so nobody can take every slot, and a
// move that overstays its deadline is killed, stopped or not.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <list>
#include <map>

#include "recycle_service.h"
#include "sys_result.h"

namespace sky::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Open connections at most (beyond them, clients wait in the listen
// backlog) and moves under way at once, in all and for one user.
constexpr size_t kMaxConnections = 256;
constexpr size_t kMaxUserConnections = 32;
constexpr size_t kMaxWorkers = 64;
constexpr size_t kMaxUserWorkers = 8;
// A request is one packet, sent as soon as the client is connected.
constexpr auto kRequestWait = std::chrono::seconds(2);
// How long a request may wait for a worker, and a worker may take; the
// library waits for the reply longer than both together.
constexpr auto kQueueWait = std::chrono::seconds(15);
constexpr auto kMoveDeadline = std::chrono::seconds(5);

struct Connection {
    UniqueFd fd;
    uid_t uid = 0;
    Clock::time_point deadline;
    bool bReady = false;  // its request waits for a worker
    PeerIdentity peer;
    RecycleTarget target;
    std::string path;
};

struct Worker {
    uid_t uid;
    Clock::time_point deadline;
};

using Conns = std::list<Connection>;

// How many of something each user holds.
class PerUser {
public:
    size_t Of(uid_t uid) const {
        auto it = counts_.find(uid);
        return it == counts_.end() ? 0 : it->second;
    }
    void Add(uid_t uid) { ++counts_[uid]; }
    void Remove(uid_t uid) {
        auto it = counts_.find(uid);
        if (it != counts_.end() && --it->second == 0) counts_.erase(it);
    }

private:
    std::map<uid_t, size_t> counts_;
};

class Server {
public:
    Server(int listener, int signals) : listener_(listener), signals_(signals) {}
    int Run();

private:
    bool HandleSignals();
    void Accept();
    // False when the connection is done with.
    bool Read(Connection& c, short revents);
    bool Answer(Connection& c, int rc);
    Conns::iterator Drop(Conns::iterator it);
    void StartWorkers();
    void DropExpired();
    void KillLateWorkers();
    int PollTimeout() const;

    int listener_;
    int signals_;
    Conns conns_;
    std::map<pid_t, Worker> workers_;
    PerUser userConns_, userWorkers_;
};

int Server::Run() {
    for (;;) {
        std::vector<pollfd> fds = {{signals_, POLLIN, 0},
                                   {conns_.size() < kMaxConnections ? listener_ : -1, POLLIN, 0}};
        std::vector<Conns::iterator> polled;
        for (auto it = conns_.begin(); it != conns_.end(); ++it) {
            if (it->bReady) continue;
            fds.push_back({it->fd.get(), POLLIN | POLLRDHUP, 0});
            polled.push_back(it);
        }
        if (poll(fds.data(), fds.size(), PollTimeout()) < 0) {
            if (errno == EINTR) continue;
            return ErrnoResult();
        }
        if (fds[0].revents && !HandleSignals()) return 0;
        if (fds[1].revents) Accept();
        for (size_t i = 0; i < polled.size(); ++i) {
            short revents = fds[i + 2].revents;
            if (revents && !Read(*polled[i], revents)) Drop(polled[i]);
        }
        DropExpired();
        KillLateWorkers();
        StartWorkers();
    }
}

// False once asked to stop. Moves under way finish on their own.
bool Server::HandleSignals() {
    signalfd_siginfo info;
    while (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo != SIGCHLD) return false;
    }
    pid_t pid;
    while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0) {
        auto it = workers_.find(pid);
        if (it == workers_.end()) continue;
        userWorkers_.Remove(it->second.uid);
        workers_.erase(it);
    }
    return true;
}

void Server::Accept() {
    while (conns_.size() < kMaxConnections) {
        UniqueFd fd(accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) return;
        struct ucred cred;
        socklen_t len = sizeof cred;
        // One user's connections beyond the cap go at once, unanswered.
        if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) continue;
        if (userConns_.Of(cred.uid) >= kMaxUserConnections) continue;
        conns_.emplace_back();
        conns_.back().fd = std::move(fd);
        conns_.back().uid = cred.uid;
        conns_.back().deadline = Clock::now() + kRequestWait;
        userConns_.Add(cred.uid);
    }
}

bool Server::Read(Connection& c, short revents) {
    char buf[kRecycleRequestMax + 1];
    // A longer packet is cut at the buffer's end: one byte over is enough
    // to know it is too long.
    ssize_t n = recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    // Nothing read is an empty request while the client is still there.
    if (n == 0 && (revents & (POLLHUP | POLLRDHUP))) return false;
    int rc = ReadPeerIdentity(c.fd.get(), c.peer);
    if (rc == 0) rc = ParseRecycleRequest(buf, static_cast<size_t>(n), c.path);
    if (rc == 0) rc = FindRecycleTarget(c.path, c.target);
    if (rc != 0) return Answer(c, rc);
    c.bReady = true;
    c.deadline = Clock::now() + kQueueWait;
    return true;
}

// The service's own answer to a request that goes no further.
bool Server::Answer(Connection& c, int rc) {
    std::string reply = RecycleReply(rc);
    send(c.fd.get(), reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    LogRecycle(c.peer.uid, c.path, rc);
    return false;
}

Conns::iterator Server::Drop(Conns::iterator it) {
    userConns_.Remove(it->uid);
    return conns_.erase(it);
}

void Server::StartWorkers() {
    for (auto it = conns_.begin(); it != conns_.end() && workers_.size() < kMaxWorkers;) {
        if (!it->bReady || userWorkers_.Of(it->uid) >= kMaxUserWorkers) {
            ++it;
            continue;
        }
        pid_t pid = StartRecycleWorker(it->fd.get(), it->peer, it->target, it->path);
        if (pid > 0) {
            workers_[pid] = {it->uid, Clock::now() + kMoveDeadline};
            userWorkers_.Add(it->uid);
        } else {
            Answer(*it, pid);
        }
        it = Drop(it);
    }
}

// A request not sent in time is dropped; one that found no worker in time
// is answered: the file stays.
void Server::DropExpired() {
    Clock::time_point now = Clock::now();
    for (auto it = conns_.begin(); it != conns_.end();) {
        if (it->deadline > now) {
            ++it;
            continue;
        }
        if (it->bReady) Answer(*it, kRecycleKeep);
        it = Drop(it);
    }
}

// Killed, not asked: SIGKILL ends a stopped process too. The client sees
// the connection close without a reply, and keeps its file.
void Server::KillLateWorkers() {
    Clock::time_point now = Clock::now();
    for (auto& [pid, w] : workers_) {
        if (w.deadline > now) continue;
        kill(pid, SIGKILL);
        w.deadline = Clock::time_point::max();  // until it is reaped
    }
}

int Server::PollTimeout() const {
    Clock::time_point first = Clock::time_point::max();
    for (const Connection& c : conns_) first = std::min(first, c.deadline);
    for (const auto& [pid, w] : workers_) first = std::min(first, w.deadline);
    if (first == Clock::time_point::max()) return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms) + 1;
}

}  // namespace

int ServeRecycleBin(int listener) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return ErrnoResult();
    UniqueFd signals(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!signals.valid()) return ErrnoResult();
    return Server(listener, signals.get()).Run();
}

}  // namespace sky::platform
