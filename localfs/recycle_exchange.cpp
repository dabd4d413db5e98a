// The exchange with the recycle-bin service. The name is abstract, so
// anybody may bind it first: nothing is sent to a server that is not
// root's, and such a server makes the file stay. Once root's service is
// at the other end, no failure of the exchange lets the file be deleted
// for good: it may be on its way into the bin.
#include "recycle_exchange.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "diag.h"

namespace sky::localfs {

namespace {

using Clock = std::chrono::steady_clock;

// The service's abstract address: a NUL, the name, and a final NUL that is
// part of the name.
const char kRecycleName[] = "QX_IPC_RECYBIND";
const socklen_t kRecycleAddrLen = offsetof(sockaddr_un, sun_path) + 1 + sizeof kRecycleName;
// How often a wait looks at the stop flag.
constexpr int kSliceMs = 50;

// The reply is a decimal number; anything after it is ignored.
int ParseReply(const char* pszReply) {
    long v = strtol(pszReply, nullptr, 10);
    if (v > INT_MAX) v = INT_MAX;
    if (v < -INT_MAX) v = -INT_MAX;
    return -static_cast<int>(v);
}

// The time left and the stop flag of one exchange.
class Waiter {
public:
    explicit Waiter(const RemovalOptions& o)
        : pAbort_(o.pAbort), until_(Clock::now() + std::chrono::milliseconds(o.iWaitMs)) {}

    // 0 once `events` are ready on fd (fd -1: after one slice), else
    // REMOVE_ABORTED or -ETIMEDOUT.
    int Wait(int fd, short events) const {
        for (;;) {
            if (pAbort_ && pAbort_->load()) return LocalFSM::REMOVE_ABORTED;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until_ - Clock::now()).count();
            if (left <= 0) return -ETIMEDOUT;
            pollfd p = {fd, events, 0};
            int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
            if (n > 0 || (fd < 0 && n == 0)) return 0;
            if (n < 0 && errno != EINTR) return ErrnoResult();
        }
    }

private:
    const std::atomic<bool>* pAbort_;
    Clock::time_point until_;
};

// A full listen backlog answers EAGAIN at once: the service is there but
// busy, so try again until the time is up.
int Connect(int fd, const Waiter& waiter) {
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, kRecycleName, sizeof kRecycleName);
    for (;;) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), kRecycleAddrLen) == 0) return 0;
        if (errno != EAGAIN && errno != EINTR) return ErrnoResult();
        if (int rc = waiter.Wait(-1, 0); rc != 0) return rc;
    }
}

bool ServerIsRoots(int fd, uid_t& uid) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    uid = cred.uid;
    return cred.uid == 0;
}

int Send(int fd, const char* pData, size_t iLen, const Waiter& waiter) {
    for (;;) {
        if (send(fd, pData, iLen, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return 0;
        if (errno != EAGAIN && errno != EINTR) return ErrnoResult();
        if (int rc = waiter.Wait(fd, POLLOUT); rc != 0) return rc;
    }
}

// One packet into pBuf: 0 and its length (0 when the server hung up), or a
// negative code.
int Receive(int fd, char* pBuf, size_t iLen, const Waiter& waiter, ssize_t& n) {
    for (;;) {
        errno = 0;
        n = recv(fd, pBuf, iLen, MSG_DONTWAIT);
        if (n >= 0) return 0;
        if (errno != EAGAIN && errno != EINTR) return ErrnoResult();
        if (int rc = waiter.Wait(fd, POLLIN); rc != 0) return rc;
    }
}

RecycleOutcome Exchange(int fd, const char* pszPhyPath, const Waiter& waiter) {
    if (int rc = Connect(fd, waiter); rc != 0) {
        SKY_DIAG("[Recycle_Unlink]: Can't connect to the server. %s(%d)\n", strerror(-rc), rc);
        // Busy, or a stop: the service may be there.
        return {rc, rc == -ETIMEDOUT || rc == LocalFSM::REMOVE_ABORTED};
    }
    uid_t uid = 0;
    if (!ServerIsRoots(fd, uid)) {
        SKY_DIAG("[Recycle_Unlink]: The server is not root's (uid %u); the file stays.\n", static_cast<unsigned>(uid));
        return {-1, true};
    }
    char buf[4096];
    int len = snprintf(buf, sizeof buf, "1%s", pszPhyPath);
    if (int rc = Send(fd, buf, static_cast<size_t>(len), waiter); rc != 0) {
        SKY_DIAG("[Recycle_Unlink]: Failed to send the msg. (%d)\n", rc);
        return {rc, true};
    }
    ssize_t n = 0;
    int rc = Receive(fd, buf, sizeof buf - 1, waiter, n);
    if (rc != 0 || n == 0) {
        // Hung up without a word: -1, as for a refusal.
        if (rc == 0) rc = -1;
        SKY_DIAG("[Recycle_Unlink]: Failed to recv data. (%d, %d)\n", static_cast<int>(n), rc);
        return {rc, true};
    }
    buf[n] = '\0';
    SKY_DIAG("[Recycle_Unlink]: Recv the msg. (%s)\n", buf);
    rc = ParseReply(buf);
    return {rc, rc == -1};
}

}  // namespace

RecycleOutcome AskRecycleBin(const char* pszPhyPath, const RemovalOptions& options) {
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        int rc = ErrnoResult();
        SKY_DIAG("[Recycle_Unlink]: Can't open the IPC socket. (%d)\n", rc);
        return {rc, false};
    }
    return Exchange(fd.get(), pszPhyPath, Waiter(options));
}

}  // namespace sky::localfs
