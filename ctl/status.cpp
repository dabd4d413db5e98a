// Asking a user's running daemon for its state over its local socket.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag.h"
#include "skyloft_lib.h"
#include "sys_result.h"
#include "user_conf.h"
#include "user_files.h"

namespace {

// No status answer comes near this; a socket that sends more is not
// answering, and root must not grow without bound reading it.
constexpr size_t kMaxAnswer = 1u << 20;
// The status sub-command's limit: a stopped daemon, or a listener that
// never answers, must not hold the controller (and whoever waits for it)
// for ever.
constexpr int kStatusWaitMs = 10000;

// The socket must be a socket belonging to the user, reached without
// following links; the address goes through the opened folder so that
// nothing can be swapped in between.
int SocketAddress(const char* pszUser, const char* pszHome, UserConfDir& conf, sockaddr_un& addr, socklen_t& len) {
    int rc = Open_User_Conf_Dir(pszUser, pszHome, true, conf);
    if (rc != 0) return rc;
    struct stat st;
    if (fstatat(conf.fd.get(), sky::conf::kSocket, &st, AT_SYMLINK_NOFOLLOW) != 0) return sky::ErrnoResult();
    if (!S_ISSOCK(st.st_mode) || st.st_uid != conf.uid) return -EACCES;
    std::string path = "/proc/self/fd/" + std::to_string(conf.fd.get()) + "/" + sky::conf::kSocket;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size());
    len = static_cast<socklen_t>(sizeof addr.sun_family + path.size());
    return 0;
}

// The listening end runs as the user (the socket file may have been
// replaced after it was checked).
bool PeerIsUser(int fd, uid_t uid) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == uid;
}

using Clock = std::chrono::steady_clock;

// A limit bounds connecting, sending the action and reading the whole
// answer, each: a daemon that is stopped or never answers gives
// -ETIMEDOUT instead of a wait without end. The socket's time-out for the
// next blocking call is what is left until `until`; false once nothing is.
bool BoundNextCall(int fd, int iOption, int iLimitMs, Clock::time_point until) {
    if (iLimitMs <= 0) return true;
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    timeval tv = {static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
    return setsockopt(fd, SOL_SOCKET, iOption, &tv, sizeof tv) == 0;
}

Clock::time_point Until(int iLimitMs) { return Clock::now() + std::chrono::milliseconds(iLimitMs); }

int TimedOut() {
    SKY_DIAG("read error :%s\n", strerror(ETIMEDOUT));
    return -ETIMEDOUT;
}

int Converse(int fd, const char* pszAct, int iLimitMs, std::string& answer) {
    SKY_DIAG("Write action\n");
    ssize_t n = -1;
    if (BoundNextCall(fd, SO_SNDTIMEO, iLimitMs, Until(iLimitMs)))
        n = sky::RetryEintr([&] { return write(fd, pszAct, strlen(pszAct) + 1); });
    if (n <= 0) {
        SKY_DIAG("write error :%s\n", strerror(errno));
        return sky::ErrnoResult();
    }
    SKY_DIAG("Waitting response\n");
    const Clock::time_point until = Until(iLimitMs);
    char buf[2048];
    for (;;) {
        if (!BoundNextCall(fd, SO_RCVTIMEO, iLimitMs, until)) return TimedOut();
        n = sky::RetryEintr([&] { return read(fd, buf, sizeof buf - 1); });
        if (n < 0 && iLimitMs > 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TimedOut();
        if (n <= 0) break;
        if (answer.size() + static_cast<size_t>(n) > kMaxAnswer) {
            SKY_DIAG("Status answer longer than %zu bytes, refused\n", kMaxAnswer);
            return -EFBIG;
        }
        answer.append(buf, static_cast<size_t>(n));
    }
    return 0;
}

}  // namespace

int GetStatus(const char* pszUser, char** ppszStatus, const char* pszAct) {
    if (!ppszStatus) return -EINVAL;
    *ppszStatus = nullptr;
    std::string answer;
    int rc = GetStatusWithin(pszUser, pszAct, kStatusWaitMs, answer);
    if (rc != 0) return rc;
    *ppszStatus = strdup(answer.c_str());
    return *ppszStatus ? 0 : -ENOMEM;
}

int GetStatusWithin(const char* pszUser, const char* pszAct, int iLimitMs, std::string& answer) {
    answer.clear();
    if (!pszAct) return -EINVAL;
    std::string home;
    int rc = Get_Home_String(pszUser, home);
    if (rc != 0) {
        SKY_DIAG("Get Home Path error \n");
        return rc;
    }
    UserConfDir conf;
    sockaddr_un addr;
    socklen_t len = 0;
    rc = SocketAddress(pszUser, home.c_str(), conf, addr, len);
    if (rc != 0) {
        SKY_DIAG("connect error :%s\n", strerror(-rc));
        return rc;
    }
    sky::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        SKY_DIAG("create socket error :%s\n", strerror(errno));
        return sky::ErrnoResult();
    }
    // A listener whose backlog is full makes connect wait: bounded too.
    if (!BoundNextCall(fd.get(), SO_SNDTIMEO, iLimitMs, Until(iLimitMs)) ||
        connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        SKY_DIAG("connect error :%s\n", strerror(errno));
        return sky::ErrnoResult();
    }
    if (!PeerIsUser(fd.get(), conf.uid)) {
        SKY_DIAG("connect error :%s\n", strerror(EACCES));
        return -EACCES;
    }
    rc = Converse(fd.get(), pszAct, iLimitMs, answer);
    if (rc != 0) return rc;
    answer.resize(strlen(answer.c_str()));
    SKY_DIAG("status:%s\n", answer.c_str());
    return 0;
}
