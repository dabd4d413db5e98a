#include "clock.h"

#include <atomic>
#include <cerrno>

namespace sky {

namespace {

timeval Read(clockid_t id) {
    timespec ts;
    clock_gettime(id, &ts);
    return timeval{ts.tv_sec, static_cast<suseconds_t>(ts.tv_nsec / 1000)};
}

class RealClock : public Clock {
public:
    timeval Now() override { return Read(CLOCK_REALTIME); }
    timeval MonotonicNow() override { return Read(CLOCK_MONOTONIC); }
    // The change reader is cancelled in here. The address sanitizer would
    // leave the guard bytes around `ts` poisoned on the abandoned stack and
    // then trip over them as the thread ends, so this frame has none.
    __attribute__((no_sanitize_address)) void Sleep(uint64_t iMicros) override {
        timespec ts{static_cast<time_t>(iMicros / 1000000), static_cast<long>(iMicros % 1000000) * 1000};
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
        }
    }
};

RealClock g_real;
// Read by the change reader's thread while a test may install a clock.
std::atomic<Clock*> g_clock{&g_real};

}  // namespace

Clock* SetClock(Clock* pClock) { return g_clock.exchange(pClock ? pClock : &g_real); }

Clock& CurrentClock() { return *g_clock.load(std::memory_order_acquire); }

}  // namespace sky
