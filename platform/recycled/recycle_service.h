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
// connection, in a child of its own, and never follows a link.
#pragma once

#include <sys/types.h>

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

// Moves the file with the caller's rights: every component is opened
// without following links (-ELOOP for a link above the file), folders are
// refused (-EISDIR), the bin's missing folders are made with the modes of
// the folders they stand for (the bin itself with its root's, sticky where
// others may write; the caller clears the creation mask), and a name taken
// in the bin gets a number, "a (1).txt", so nothing is overwritten. A link
// as the file itself moves as the link. Folders made for a move that then
// fails are removed again.
int RecycleMove(const RecycleTarget& target);

// The identity the kernel recorded for the other end when it connected.
struct PeerIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};
int ReadPeerIdentity(int fd, PeerIdentity& peer);

// Takes the peer's user, group and supplementary groups for good. Only in a
// child that does nothing else afterwards.
int BecomePeer(const PeerIdentity& peer);

// One line on standard error for a request's outcome; the path's control
// characters are escaped, so a name cannot forge lines.
void LogRecycle(uid_t uid, const std::string& path, int rc);

// Forks the child that answers one request: it keeps only the connection,
// becomes the peer, moves the file and sends the reply. The child's pid, or
// a negative errno.
pid_t StartRecycleWorker(int conn, const PeerIdentity& peer, const RecycleTarget& target, const std::string& path);

// The listening socket on the service's address; a negative errno when
// another service holds it.
int BindRecycleSocket(int* piFd);

// Serves the listening socket until SIGTERM or SIGINT; 0, or a negative
// errno when serving cannot go on.
int ServeRecycleBin(int listener);

}  // namespace sky::platform
