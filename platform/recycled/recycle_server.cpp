// The recycle-bin service's loop: one thread and poll over every
// connection, so a client that never sends holds nobody else up; the moves
// run in children of their own.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <list>

#include "recycle_service.h"
#include "sys_result.h"

namespace sky::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Open connections at most (beyond them, clients wait in the listen
// backlog), moves under way at once, and how long a client may take to
// send its request.
constexpr size_t kMaxConnections = 256;
constexpr size_t kMaxWorkers = 64;
constexpr auto kRequestWait = std::chrono::seconds(10);

struct Connection {
    UniqueFd fd;
    Clock::time_point deadline;
    bool bReady = false;  // its request waits for a worker
    PeerIdentity peer;
    RecycleTarget target;
    std::string path;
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
    void StartWorkers();
    void DropExpired();
    int PollTimeout() const;

    int listener_;
    int signals_;
    std::list<Connection> conns_;
    size_t workers_ = 0;
};

int Server::Run() {
    for (;;) {
        std::vector<pollfd> fds = {{signals_, POLLIN, 0},
                                   {conns_.size() < kMaxConnections ? listener_ : -1, POLLIN, 0}};
        std::vector<std::list<Connection>::iterator> polled;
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
            if (revents && !Read(*polled[i], revents)) conns_.erase(polled[i]);
        }
        DropExpired();
        StartWorkers();
    }
}

// False once asked to stop. Moves under way finish on their own.
bool Server::HandleSignals() {
    signalfd_siginfo info;
    while (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo != SIGCHLD) return false;
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) --workers_;
    return true;
}

void Server::Accept() {
    while (conns_.size() < kMaxConnections) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        conns_.emplace_back();
        conns_.back().fd.reset(fd);
        conns_.back().deadline = Clock::now() + kRequestWait;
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
    return true;
}

// The service's own answer to a request that goes no further.
bool Server::Answer(Connection& c, int rc) {
    std::string reply = RecycleReply(rc);
    send(c.fd.get(), reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    LogRecycle(c.peer.uid, c.path, rc);
    return false;
}

void Server::StartWorkers() {
    for (auto it = conns_.begin(); it != conns_.end() && workers_ < kMaxWorkers;) {
        if (!it->bReady) {
            ++it;
            continue;
        }
        pid_t pid = StartRecycleWorker(it->fd.get(), it->peer, it->target, it->path);
        if (pid > 0) ++workers_;
        else Answer(*it, pid);
        it = conns_.erase(it);
    }
}

void Server::DropExpired() {
    Clock::time_point now = Clock::now();
    conns_.remove_if([&](const Connection& c) { return !c.bReady && c.deadline <= now; });
}

int Server::PollTimeout() const {
    Clock::time_point first = Clock::time_point::max();
    for (const Connection& c : conns_)
        if (!c.bReady && c.deadline < first) first = c.deadline;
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
