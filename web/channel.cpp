/*
 * Moves whole messages over a stream socket, which keeps no message boundaries. Sending encodes a
 * message and writes the frame under a lock, so frames from several threads do not mix. Receiving
 * takes no lock and keeps unread bytes in in_ between calls, so it needs a single reader.
 */
#include "channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "secret_text.h"

namespace sky::web {

int Channel::Send(const Message& message) {
    std::string frame = Encode(message);
    int rc;
    {
        std::lock_guard<std::mutex> guard(write_);
        rc = WriteAll(fd_.get(), frame.data(), frame.size());
    }
    Wipe(frame);
    return rc;
}

Channel::Got Channel::Receive(Message& out) {
    for (;;) {
        size_t used = 0;
        switch (Decode(in_.data(), in_.size(), out, used)) {
            case Decoded::Ok:
                // Only the decoded frame is cleared and dropped; bytes after it may begin the next
                // one.
                explicit_bzero(&in_[0], used);
                in_.erase(0, used);
                return Got::Message;
            case Decoded::Bad:
                return Got::Bad;
            case Decoded::NeedMore:
                break;
        }
        char buf[16384];
        ssize_t n = RetryEintr([&] { return read(fd_.get(), buf, sizeof buf); });
        if (n <= 0) return Got::Closed;
        in_.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace sky::web
