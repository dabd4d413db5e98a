// The recycle-bin service's listening socket.
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

#include "recycle_service.h"
#include "sys_result.h"

namespace sky::platform {

namespace {

// Abstract: a NUL, the name, and a final NUL that clients send as part of
// the name (abstract names compare over their whole length).
const char kServiceName[] = "QX_IPC_RECYBIND";

}  // namespace

int BindRecycleSocket(int* piFd) {
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return ErrnoResult();
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, kServiceName, sizeof kServiceName);
    socklen_t len = offsetof(sockaddr_un, sun_path) + 1 + sizeof kServiceName;
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) return ErrnoResult();
    if (listen(fd.get(), SOMAXCONN) != 0) return ErrnoResult();
    *piFd = fd.release();
    return 0;
}

}  // namespace sky::platform
