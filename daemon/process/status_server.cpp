#include "status_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "clock.h"
#include "diag.h"
#include "status_actions.h"
#include "status_connection.h"
#include "user_conf.h"

namespace sky::sync {

namespace {

// The socket's address through the open folder, so that no link in the
// folder's path is followed and the home's length does not matter.
socklen_t AddressOf(int dir_fd, sockaddr_un& addr) {
    std::string path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + conf::kSocket;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

// Only a socket (left by a run that did not end cleanly; the instance lock
// says no other daemon of the user runs) or a link is taken away; anything
// else under that name is not ours to remove.
int ClearStale(int dir_fd) {
    struct stat st;
    if (fstatat(dir_fd, conf::kSocket, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : ErrnoResult();
    if (!S_ISSOCK(st.st_mode) && !S_ISLNK(st.st_mode)) return -EEXIST;
    return unlinkat(dir_fd, conf::kSocket, 0) == 0 || errno == ENOENT ? 0 : ErrnoResult();
}

// Root (the controller) and the user the daemon runs as may ask.
bool PeerMayAsk(int fd) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == 0 || cred.uid == getuid();
}

int BindPrivate(int fd, int dir_fd) {
    sockaddr_un addr;
    socklen_t len = AddressOf(dir_fd, addr);
    // A socket file takes 0777 less the umask: 0600 exactly.
    mode_t old = umask(0177);
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 ? 0 : ErrnoResult();
    umask(old);
    return rc;
}

}  // namespace

int StatusServer::Listen(int dir_fd) {
    int rc = ClearStale(dir_fd);
    if (rc != 0) return rc;
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return ErrnoResult();
    rc = BindPrivate(fd.get(), dir_fd);
    if (rc != 0) return rc;
    struct stat st;
    if (fstatat(dir_fd, conf::kSocket, &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrnoResult();
    dir_fd_ = dir_fd;
    sock_dev_ = st.st_dev;
    sock_ino_ = st.st_ino;
    if (listen(fd.get(), 64) != 0) {
        rc = ErrnoResult();
        RemoveSocket();
        return rc;
    }
    listen_fd_ = std::move(fd);
    return 0;
}

int StatusServer::Start() {
    if (!listen_fd_.valid()) return -EBADF;
    int rc = stop_.Open();
    if (rc != 0) return rc;
    try {
        thread_ = std::thread([this] { Serve(); });
    } catch (const std::system_error& e) {
        return e.code().value() > 0 ? -e.code().value() : -EAGAIN;
    }
    return 0;
}

void StatusServer::Stop() {
    if (thread_.joinable()) {
        stop_.Notify();
        thread_.join();
    }
    if (listen_fd_.valid()) {
        listen_fd_.reset();
        RemoveSocket();
    }
}

void StatusServer::RemoveSocket() {
    struct stat st;
    if (dir_fd_ < 0 || fstatat(dir_fd_, conf::kSocket, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (st.st_dev == sock_dev_ && st.st_ino == sock_ino_) unlinkat(dir_fd_, conf::kSocket, 0);
}

// Out of descriptors, a pending connection cannot be taken and the listen
// socket stays readable: accepting rests a little instead of spinning.
constexpr int64_t kAcceptRestMs = 100;

void StatusServer::Serve() {
    std::vector<StatusConnection> conns;
    const StatusConnection::Answerer answer = [this](std::string_view action) {
        return AnswerAction(action, board_, engine_);
    };
    int64_t accept_from = 0;
    for (;;) {
        int64_t now = MonotonicMs();
        const bool resting = now < accept_from;
        const bool accepting = conns.size() < kMaxConnections && !resting;
        std::vector<pollfd> fds{{stop_.Fd(), POLLIN, 0}, {accepting ? listen_fd_.get() : -1, POLLIN, 0}};
        int64_t next = resting ? accept_from : -1;
        for (const StatusConnection& c : conns) {
            fds.push_back({c.Fd(), c.Events(), 0});
            if (next < 0 || c.DeadlineMs() < next) next = c.DeadlineMs();
        }
        int timeout = next < 0 ? -1 : static_cast<int>(std::max<int64_t>(0, next - now));
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            SKY_DIAG("status socket poll: %s\n", strerror(errno));
            return;
        }
        if (fds[0].revents) return;
        now = MonotonicMs();
        for (size_t i = conns.size(); i-- > 0;) {
            const bool ready = fds[i + 2].revents != 0;
            if ((ready && conns[i].Step(answer, kMaxAction)) || conns[i].DeadlineMs() <= now)
                conns.erase(conns.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (fds[1].revents & POLLIN) accept_from = AcceptAll(conns, now);
    }
}

int64_t StatusServer::AcceptAll(std::vector<StatusConnection>& conns, int64_t now) {
    while (conns.size() < kMaxConnections) {
        UniqueFd client(accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!client.valid()) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return 0;
            SKY_DIAG("status socket accept: %s\n", strerror(errno));
            return now + kAcceptRestMs;
        }
        if (PeerMayAsk(client.get())) conns.emplace_back(std::move(client), now + kConnectionMs);
    }
    return 0;
}

}  // namespace sky::sync
