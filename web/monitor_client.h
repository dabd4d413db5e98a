// The worker's end of the socketpair: any HTTP thread sends a request and
// waits for the reply with its id; one reader hands the replies out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "channel.h"

namespace sky::web {

class MonitorClient {
public:
    explicit MonitorClient(int fd) : channel_(fd) {}
    // Reads replies until the monitor goes away (then every waiting and
    // later call fails).
    void ReadReplies();
    // False when no reply came within iLimitMs or the monitor is gone.
    bool Call(Message request, Message& reply, int iLimitMs);

private:
    Channel channel_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<uint32_t, std::optional<Message>> waiting_;
    uint32_t next_ = 1;
    bool closed_ = false;
};

}  // namespace sky::web
