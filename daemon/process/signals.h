// The signals the daemon acts on, read from a descriptor in its run loop:
// no handler runs, so nothing unsafe can happen inside one.
//   SIGTERM, SIGINT  stop
//   SIGHUP           read the settings again
// SIGPIPE is ignored (a client that hangs up early is only a failed send).
// The mask and the ignored SIGPIPE would pass to a program the daemon
// started; such a child resets both before it runs the program.
#pragma once

#include "sys_result.h"

namespace sky::sync {

class SignalReader {
public:
    // Blocks the signals for the whole process and opens the descriptor
    // they arrive on. Call before any thread starts, so that every thread
    // inherits the mask. 0 or a negative errno.
    int Open();
    int Fd() const { return fd_.get(); }
    // The next pending signal's number, 0 when none is pending, or a
    // negative errno.
    int Next();

private:
    UniqueFd fd_;
};

}  // namespace sky::sync
