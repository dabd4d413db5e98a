// The recycle-bin service (plinth_recycled) run for a test, and clients
// that talk to it as NAS users.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace skytest {

// The built service, bound to the service address until destroyed. It runs
// with the capabilities its systemd unit leaves it (setuid and setgid).
// How the service manager starts it: with the listening socket it kept
// (passed as descriptor 3, LISTEN_FDS) and its notification socket.
struct RecycleServiceStart {
    int iPassedFd = -1;
    std::string strNotifySocket;
};

class RecycleService {
public:
    explicit RecycleService(const RecycleServiceStart& how = {});
    ~RecycleService();
    RecycleService(const RecycleService&) = delete;
    RecycleService& operator=(const RecycleService&) = delete;

    // Its standard error so far: one line per request.
    std::string Log() const;
    // The children answering requests at this moment.
    std::vector<pid_t> Workers() const;
    // Stops it with SIGTERM: its exit status (0 when it ended cleanly, with
    // nothing for a sanitizer to report), or 128 + the signal that ended it.
    int Stop();

private:
    std::string strLog_;
    pid_t pid_ = -1;
};

struct RecycleRequest {
    std::string user;    // the client runs as this user, with its groups
    std::string packet;  // sent as one packet
    int iWaitMs = 30000;  // for the reply
};

// Each request from a client process of its own; all connect first and
// send together. The replies in order ("" when the service sent none).
std::vector<std::string> AskRecycleBin(const std::vector<RecycleRequest>& requests);
std::string AskRecycleBin(const std::string& user, const std::string& packet);

// Takes a NAS user's ids and groups for good (in a child).
bool BecomeUser(const std::string& user);
// A connection to the service's address, or -1.
int ConnectRecycleBin();

// A connection, from this process, that sends nothing until closed.
class IdleRecycleClient {
public:
    IdleRecycleClient();
    ~IdleRecycleClient();
    IdleRecycleClient(const IdleRecycleClient&) = delete;
    IdleRecycleClient& operator=(const IdleRecycleClient&) = delete;

private:
    int fd_ = -1;
};

}  // namespace skytest
