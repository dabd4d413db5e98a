#include "engine_control.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace sky::sync {

int WakeUp::Open() {
    fd_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    return fd_.valid() ? 0 : ErrnoResult();
}

void WakeUp::Notify() {
    uint64_t one = 1;
    // Only fails when the counter is saturated, and then a wake-up is
    // pending anyway.
    ssize_t n = write(fd_.get(), &one, sizeof one);
    (void)n;
}

void WakeUp::Drain() {
    uint64_t count;
    ssize_t n = read(fd_.get(), &count, sizeof count);
    (void)n;
}

}  // namespace sky::sync
