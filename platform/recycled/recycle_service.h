// The platform's recycle-bin service (plinth_recycled), run as root.
//
// One request per connection on an abstract sequenced-packet socket: the
// character "1" and the physical path of a file, without a terminator. The
// file goes into the folder "#recycle" at the root of the deepest share
// that holds it (in a user's home folder: that home's "#recycle"), at the
// same path below it, and the reply is "0"; otherwise the reply is the
// errno of the refusal or the failure, in decimal.
//
// The move is made with the rights of the process at the other end of the
// connection, in a child of its own that the peer cannot signal and that
// the service ends past a deadline, and never follows a link.
#pragma once

#include <sys/types.h>

#include <cerrno>

#include <string>
#include <vector>

namespace sky::platform {

// "1" and the longest path a client can send.
constexpr size_t kRecycleRequestMax = 4095;

// The bin's folder at the root of a share or a home.
constexpr char kRecycleBinName[] = "#recycle";

// The file's path in a request, or -EINVAL (not "1" and an absolute path
// whose components are all plain names) or -ENAMETOOLONG.
int ParseRecycleRequest(const char* pData, size_t iLen, std::string& path);

// The reply for a result: "0", or the errno in decimal.
std::string RecycleReply(int rc);

// Where a file goes.
struct RecycleTarget {
    std::string shareRoot;           // the share's folder: every walk starts here
    std::vector<std::string> below;  // the components below it; the last one names the file
    size_t binDepth = 0;             // components above the bin's root: 1 in a home folder
};

// From the share configuration: -ENOENT outside every share, -EOPNOTSUPP
// when the share keeps no recycle bin or the path lies in the bin already,
// -EISDIR for the share's or the home's own folder.
int FindRecycleTarget(const std::string& path, RecycleTarget& target);

// The identity the kernel recorded for the other end when it connected.
struct PeerIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};
int ReadPeerIdentity(int fd, PeerIdentity& peer);

// The result whose reply is "1": the file must stay where it is. Given for
// every failure of the bin rather than of the request, so that no client
// deletes a file for good because its bin could not take it.
constexpr int kRecycleKeep = -EPERM;

// Moves the file: every component is opened without following links
// (-ELOOP for a link above the file), folders are refused (-EISDIR), a file
// the peer may not delete is refused (-EACCES) and a name taken in the bin
// gets a number, "a (1).txt", shortened to fit, so nothing is overwritten. A
// link as the file itself moves as the link. The bin's folders are made as
// root with the owner and mode of the folders they stand for (the bin
// itself its root's, sticky where others may write; the caller clears the
// creation mask); one that is there already must be a real folder of
// root's, the peer's or the source's owner's, and is narrowed to its
// source's mode. Any failure of the bin gives kRecycleKeep and its errno in
// *pCause. Folders made for a move that then fails are removed again.
// Called acting as the peer (ActAsPeer); returns acting as root.
int RecycleMove(const RecycleTarget& target, const PeerIdentity& peer, int* pCause);

// The peer's effective ids and groups, real and saved uid kept root's so
// the peer cannot signal the process; ActAsRoot takes root's effective ids
// back. Only in a request's child.
int ActAsPeer(const PeerIdentity& peer);
int ActAsRoot();

// One line on standard error for a request's outcome; the path's control
// characters are escaped, so a name cannot forge lines; `cause` is why a
// file was kept (0: nothing to add).
void LogRecycle(uid_t uid, const std::string& path, int rc, int cause = 0);

// Forks the child that answers one request: it keeps only the connection,
// acts as the peer, moves the file and sends the reply. The child's pid, or
// a negative errno.
pid_t StartRecycleWorker(int conn, const PeerIdentity& peer, const RecycleTarget& target, const std::string& path);

// The listening socket on the service's address; a negative errno when
// another service holds it.
int BindRecycleSocket(int* piFd);
// The listening socket the service manager hands back after a restart
// (LISTEN_PID, LISTEN_FDS), when it is one on the service's address;
// -ENOENT when there is none.
int TakePassedRecycleSocket(int* piFd);
// Leaves a copy of the listening socket with the service manager
// (NOTIFY_SOCKET, FDSTORE=1), which hands it back at the next start, so the
// name stays held while the service restarts. 0 also when there is no
// service manager to tell.
int StoreRecycleSocket(int fd);

// Serves the listening socket until SIGTERM or SIGINT; 0, or a negative
// errno when serving cannot go on.
int ServeRecycleBin(int listener);

}  // namespace sky::platform
