// Who is at the other end of a connection, and becoming that user.
#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "recycle_service.h"
#include "sys_result.h"

namespace sky::platform {

namespace {

// The supplementary groups as they were when the peer connected; the
// account database may have changed since, the peer's rights have not.
int ReadPeerGroups(int fd, std::vector<gid_t>& groups) {
    groups.resize(64);
    for (;;) {
        socklen_t len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
            groups.resize(len / sizeof(gid_t));
            return 0;
        }
        if (errno != ERANGE || len <= groups.size() * sizeof(gid_t)) return ErrnoResult();
        groups.resize(len / sizeof(gid_t));
    }
}

}  // namespace

int ReadPeerIdentity(int fd, PeerIdentity& peer) {
    struct ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return ErrnoResult();
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    return ReadPeerGroups(fd, peer.groups);
}

// Real and saved uid stay root's: the user may not signal, trace or stop a
// process whose real or saved uid is not theirs, so a request's child
// cannot be held up by the one who asked. The kernel checks files against
// the effective (file-system) ids, which are the peer's.
int ActAsPeer(const PeerIdentity& peer) {
    if (setresuid(-1, 0, -1) != 0) return ErrnoResult();
    if (setgroups(peer.groups.size(), peer.groups.data()) != 0) return ErrnoResult();
    if (setresgid(-1, peer.gid, -1) != 0) return ErrnoResult();
    if (setresuid(-1, peer.uid, -1) != 0) return ErrnoResult();
    uid_t r, e, s;
    if (getresuid(&r, &e, &s) != 0 || r != 0 || e != peer.uid || s != 0) return -EPERM;
    return 0;
}

int ActAsRoot() {
    if (setresuid(-1, 0, -1) != 0) return ErrnoResult();
    if (setresgid(-1, 0, -1) != 0) return ErrnoResult();
    return 0;
}

}  // namespace sky::platform
