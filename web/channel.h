// One end of the worker-monitor socketpair: whole frames out (from any
// thread) and in (from one reader).
#pragma once

#include <mutex>
#include <string>

#include "messages.h"
#include "sys_result.h"

namespace sky::web {

class Channel {
public:
    explicit Channel(int fd) : fd_(fd) {}
    int Fd() const { return fd_.get(); }
    // 0 or a negative errno.
    int Send(const Message& message);
    enum class Got { Message, Closed, Bad };
    Got Receive(Message& out);

private:
    UniqueFd fd_;
    std::mutex write_;
    std::string in_;
};

}  // namespace sky::web
