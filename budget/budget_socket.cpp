// The service's listening socket, in a folder that only root can change, so
// that nobody else can put a socket of their own at its name.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "budget_service.h"
#include "sys_result.h"

namespace sky::budget {

namespace {

int SafeFolder(const std::string& dir) {
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return ErrnoResult();
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return ErrnoResult();
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 022) != 0) return -EPERM;
    return 0;
}

}  // namespace

int BindBudgetSocket(const std::string& dir, const std::string& path, int* piFd) {
    int rc = SafeFolder(dir);
    if (rc != 0) return rc;
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -ENAMETOOLONG;
    memcpy(addr.sun_path, path.c_str(), path.size());
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return ErrnoResult();
    // What an earlier run left; only root can have put anything there.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return ErrnoResult();
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return ErrnoResult();
    if (chmod(path.c_str(), 0666) != 0) return ErrnoResult();
    if (listen(fd.get(), SOMAXCONN) != 0) return ErrnoResult();
    *piFd = fd.release();
    return 0;
}

}  // namespace sky::budget
