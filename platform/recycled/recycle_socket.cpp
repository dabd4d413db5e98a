// The recycle-bin service's listening socket. Its name is abstract, so
// whoever binds it first holds it: under systemd the bound socket is left
// with the service manager (its file-descriptor store) and handed back at
// a restart, so the name is never free while the service restarts.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "recycle_service.h"
#include "sys_result.h"

namespace sky::platform {

namespace {

// Abstract: a NUL, the name, and a final NUL that clients send as part of
// the name (abstract names compare over their whole length).
const char kServiceName[] = "QX_IPC_RECYBIND";
const socklen_t kAddrLen = offsetof(sockaddr_un, sun_path) + 1 + sizeof kServiceName;
// The first descriptor the service manager passes.
constexpr int kFirstPassedFd = 3;

sockaddr_un ServiceAddress() {
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, kServiceName, sizeof kServiceName);
    return addr;
}

int IntOption(int fd, int iOption) {
    int v = -1;
    socklen_t len = sizeof v;
    return getsockopt(fd, SOL_SOCKET, iOption, &v, &len) == 0 ? v : -1;
}

// A listening sequenced-packet socket bound to the service's address.
bool IsServiceSocket(int fd) {
    if (IntOption(fd, SO_DOMAIN) != AF_UNIX || IntOption(fd, SO_TYPE) != SOCK_SEQPACKET ||
        IntOption(fd, SO_ACCEPTCONN) != 1)
        return false;
    sockaddr_un addr, want = ServiceAddress();
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
    return len == kAddrLen && memcmp(&addr, &want, kAddrLen) == 0;
}

std::string Env(const char* pszName) {
    const char* v = getenv(pszName);
    return v ? v : "";
}

}  // namespace

int BindRecycleSocket(int* piFd) {
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return ErrnoResult();
    sockaddr_un addr = ServiceAddress();
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), kAddrLen) != 0) return ErrnoResult();
    if (listen(fd.get(), SOMAXCONN) != 0) return ErrnoResult();
    *piFd = fd.release();
    return 0;
}

int TakePassedRecycleSocket(int* piFd) {
    const std::string pid = Env("LISTEN_PID"), count = Env("LISTEN_FDS");
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    if (pid != std::to_string(getpid()) || atoi(count.c_str()) < 1) return -ENOENT;
    // Anything else passed along is not ours to keep.
    for (int fd = kFirstPassedFd + 1; fd < kFirstPassedFd + atoi(count.c_str()); ++fd) close(fd);
    if (!IsServiceSocket(kFirstPassedFd)) {
        close(kFirstPassedFd);
        return -ENOENT;
    }
    int flags = fcntl(kFirstPassedFd, F_GETFL);
    if (flags < 0 || fcntl(kFirstPassedFd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        fcntl(kFirstPassedFd, F_SETFD, FD_CLOEXEC) != 0)
        return ErrnoResult();
    *piFd = kFirstPassedFd;
    return 0;
}

int StoreRecycleSocket(int fd) {
    std::string path = Env("NOTIFY_SOCKET");
    unsetenv("NOTIFY_SOCKET");
    if (path.empty()) return 0;
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if ((path[0] != '/' && path[0] != '@') || path.size() >= sizeof addr.sun_path) return -EINVAL;
    memcpy(addr.sun_path, path.data(), path.size());
    if (path[0] == '@') addr.sun_path[0] = '\0';
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());

    UniqueFd notify(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!notify.valid()) return ErrnoResult();
    char text[] = "FDSTORE=1\nFDNAME=recycle-bin\n";
    iovec iov = {text, sizeof text - 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg = {};
    msg.msg_name = &addr;
    msg.msg_namelen = len;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof(int));
    return sendmsg(notify.get(), &msg, MSG_NOSIGNAL) >= 0 ? 0 : ErrnoResult();
}

}  // namespace sky::platform
