#include "status_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace sky::sync {

short StatusConnection::Events() const { return answered_ ? POLLOUT : POLLIN; }

bool StatusConnection::Step(const Answerer& answer, size_t max_action) {
    if (!answered_) return Read(answer, max_action);
    return Write();
}

// The word ends at its NUL, or where the client stopped sending; a word
// longer than the limit is answered without reading the rest. Reads all
// that is there, so a word and the end of the stream seen together are one
// step.
bool StatusConnection::Read(const Answerer& answer, size_t max_action) {
    for (;;) {
        char buf[128];
        size_t room = max_action + 1 - in_.size();
        ssize_t n = RetryEintr(
            [&] { return recv(fd_.get(), buf, room < sizeof buf ? room : sizeof buf, MSG_DONTWAIT); });
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        in_.append(buf, static_cast<size_t>(n));
        size_t nul = in_.find('\0');
        if (nul != std::string::npos) in_.resize(nul);
        if (nul != std::string::npos || n == 0 || in_.size() > max_action) break;
    }
    out_ = in_.size() > max_action ? answer(std::string_view()) : answer(in_);
    out_ += '\0';
    answered_ = true;
    return Write();
}

bool StatusConnection::Write() {
    while (sent_ < out_.size()) {
        ssize_t n = RetryEintr(
            [&] { return send(fd_.get(), out_.data() + sent_, out_.size() - sent_, MSG_DONTWAIT | MSG_NOSIGNAL); });
        if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        sent_ += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace sky::sync
