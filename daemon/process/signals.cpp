/*
 * Turns stop and reload signals into reads from a non-blocking signalfd, which a poll loop can
 * wait on beside other descriptors.
 */
#include "signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace sky::sync {

int SignalReader::Open() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    if (sigaction(SIGPIPE, &ignore, nullptr) != 0) return ErrnoResult();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    // Without the block these signals would take their default action and end the process instead
    // of waiting to be read.
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return ErrnoResult();
    fd_.reset(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    return fd_.valid() ? 0 : ErrnoResult();
}

int SignalReader::Next() {
    struct signalfd_siginfo info;
    ssize_t n = RetryEintr([&] { return read(fd_.get(), &info, sizeof info); });
    // One signal per call, so a caller repeats until 0.
    if (n == sizeof info) return static_cast<int>(info.ssi_signo);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return n < 0 ? ErrnoResult() : -EIO;
}

}  // namespace sky::sync
