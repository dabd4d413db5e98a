// Where the library reads the time and how it waits: the bandwidth limiter,
// the speed measurement, the change queue and its reader. One seam, so a
// test installs its own clock and moves time by hand.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>

namespace sky {

class Clock {
public:
    // The time of day.
    virtual timeval Now() = 0;
    // Time from an arbitrary start that no step of the time of day moves.
    virtual timeval MonotonicNow() = 0;
    // Waits iMicros microseconds; a signal does not cut the wait short.
    // The real clock's wait is a cancellation point.
    virtual void Sleep(uint64_t iMicros) = 0;

protected:
    // Never deleted through this interface. Not virtual, so the real clock
    // has nothing to destroy at exit and a thread still sleeping on it
    // then is safe.
    ~Clock() = default;
};

// Installs a clock (null: the real one) and returns the previous one. The
// clock must outlive every use that may still run on another thread.
Clock* SetClock(Clock* pClock);
Clock& CurrentClock();

// The time of day in whole seconds.
inline time_t NowSeconds() { return CurrentClock().Now().tv_sec; }

// Milliseconds of the monotonic clock.
inline int64_t MonotonicMs() {
    const timeval t = CurrentClock().MonotonicNow();
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_usec / 1000;
}

// a - b in seconds, microseconds included.
inline double SecondsBetween(const timeval& a, const timeval& b) {
    return static_cast<double>(a.tv_sec - b.tv_sec) + static_cast<double>(a.tv_usec - b.tv_usec) / 1000000.0;
}

}  // namespace sky
