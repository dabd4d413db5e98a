// Ending requests at once when their abort flag is set. libcurl looks at a
// progress callback about once a second while a connection is silent, too
// late for a process that must be gone within a second of being told, so
// the sockets opened under a flag are kept by number, and WakeRequests
// shuts them down: whatever libcurl waits for on them then fails at once.
//
// A connection keeps the close callback of the handle that opened it, so a
// socket stays listed exactly from its opening to its closing, whichever
// later handle reuses or closes it, and a closed number (which the system
// may hand out again) is never shut down.
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"

namespace dbx {

namespace {

struct Sockets {
    std::mutex mutex;
    std::unordered_map<curl_socket_t, const std::atomic<bool>*> flagOf;
};

// Never destroyed: a thread's connection cache may close its sockets while
// the process ends.
Sockets& Registry() {
    static Sockets* sockets = new Sockets;
    return *sockets;
}

curl_socket_t OpenSocket(void* clientp, curlsocktype, struct curl_sockaddr* addr) {
    auto* pAbort = static_cast<const std::atomic<bool>*>(clientp);
    Sockets& s = Registry();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Under the lock: a wake that has begun sees this socket or refuses it.
    if (pAbort->load()) return CURL_SOCKET_BAD;
    curl_socket_t fd = socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
    if (fd != CURL_SOCKET_BAD) s.flagOf[fd] = pAbort;
    return fd;
}

int CloseSocket(void*, curl_socket_t fd) {
    Sockets& s = Registry();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.flagOf.erase(fd);
    return close(fd);
}

}  // namespace

int AbortWhenAsked(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* pAbort = static_cast<const std::atomic<bool>*>(clientp);
    return pAbort && pAbort->load() ? 1 : 0;
}

void WatchAbort(CURL* h, const std::atomic<bool>* pAbort, bool bProgress) {
    if (!pAbort) return;
    void* flag = const_cast<std::atomic<bool>*>(pAbort);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, flag);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, flag);
    if (!bProgress) return;
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, AbortWhenAsked);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, flag);
}

}  // namespace dbx

void DropboxFSM::WakeRequests(const std::atomic<bool>* pAbort) {
    if (!pAbort) return;
    dbx::Sockets& s = dbx::Registry();
    std::lock_guard<std::mutex> guard(s.mutex);
    for (const auto& entry : s.flagOf)
        if (entry.second == pAbort) shutdown(entry.first, SHUT_RDWR);
}
