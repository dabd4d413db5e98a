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

int BecomePeer(const PeerIdentity& peer) {
    if (setgroups(peer.groups.size(), peer.groups.data()) != 0) return ErrnoResult();
    if (setresgid(peer.gid, peer.gid, peer.gid) != 0) return ErrnoResult();
    if (setresuid(peer.uid, peer.uid, peer.uid) != 0) return ErrnoResult();
    // Nothing of root may be left to win back.
    uid_t r, e, s;
    if (getresuid(&r, &e, &s) != 0 || r != peer.uid || e != peer.uid || s != peer.uid) return -EPERM;
    return 0;
}

}  // namespace sky::platform
