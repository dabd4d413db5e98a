// Asking a user's running daemon for its state over its local socket.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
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

// A limit bounds each send and each read: a daemon that stops answering
// gives -ETIMEDOUT instead of a wait without end.
void SetLimit(int fd, int iLimitMs) {
    if (iLimitMs <= 0) return;
    timeval tv{iLimitMs / 1000, (iLimitMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool TimedOut(int iLimitMs) { return iLimitMs > 0 && (errno == EAGAIN || errno == EWOULDBLOCK); }

int Converse(int fd, const char* pszAct, int iLimitMs, std::string& answer) {
    SetLimit(fd, iLimitMs);
    SKY_DIAG("Write action\n");
    ssize_t n = sky::RetryEintr([&] { return write(fd, pszAct, strlen(pszAct) + 1); });
    if (n <= 0) {
        SKY_DIAG("write error :%s\n", strerror(errno));
        return sky::ErrnoResult();
    }
    SKY_DIAG("Waitting response\n");
    char buf[2048];
    for (;;) {
        n = sky::RetryEintr([&] { return read(fd, buf, sizeof buf - 1); });
        if (n < 0 && TimedOut(iLimitMs)) return -ETIMEDOUT;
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
    int rc = GetStatusWithin(pszUser, pszAct, 0, answer);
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
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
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
