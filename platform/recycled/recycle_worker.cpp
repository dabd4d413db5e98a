// One request's child: the move is made there, with the peer's rights only.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "recycle_service.h"
#include "sys_result.h"

namespace sky::platform {

namespace {

// The listener and the other clients' connections stay with the service.
void KeepOnly(int conn) {
    if (conn > 3) close_range(3, static_cast<unsigned>(conn - 1), 0);
    close_range(static_cast<unsigned>(conn + 1), ~0U, 0);
}

[[noreturn]] void RunWorker(int conn, const PeerIdentity& peer, const RecycleTarget& target, const std::string& path) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    KeepOnly(conn);
    // The bin's folders get exactly the modes of the folders they mirror.
    umask(0);
    int cause = 0;
    int rc = ActAsPeer(peer);
    if (rc == 0) rc = RecycleMove(target, peer, &cause);
    std::string reply = RecycleReply(rc);
    send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
    LogRecycle(peer.uid, path, rc, cause);
    _exit(0);
}

}  // namespace

void LogRecycle(uid_t uid, const std::string& path, int rc, int cause) {
    std::string safe;
    for (unsigned char c : path) {
        if (c >= 0x20 && c != 0x7f && c != '\\') {
            safe += static_cast<char>(c);
            continue;
        }
        char esc[5];
        snprintf(esc, sizeof esc, "\\x%02x", c);
        safe += esc;
    }
    std::string why = cause ? " (kept: " + std::string(strerror(-cause)) + ")" : "";
    fprintf(stderr, "uid %u: %s: %s%s\n", static_cast<unsigned>(uid), safe.empty() ? "-" : safe.c_str(),
            RecycleReply(rc).c_str(), why.c_str());
}

pid_t StartRecycleWorker(int conn, const PeerIdentity& peer, const RecycleTarget& target, const std::string& path) {
    pid_t pid = fork();
    if (pid < 0) return ErrnoResult();
    if (pid == 0) RunWorker(conn, peer, target, path);
    return pid;
}

}  // namespace sky::platform
