// A clock for the limiter that tests move by hand: sleeping advances it at
// once and is recorded.
#pragma once

#include <atomic>
#include <cstdint>

#include "bandwidth_limiter.h"

namespace skytest {

class FakeClock : public sky::LimiterClock {
public:
    // previous_ is declared last, so the counters and the time are already initialised when this
    // call makes the clock visible to others. Nested fakes must end in reverse order, as each puts
    // back the one it replaced.
    FakeClock() : previous_(sky::SetLimiterClock(this)) {}
    ~FakeClock() override { sky::SetLimiterClock(previous_); }

    timeval Now() override {
        ++reads;
        int64_t us = nowUs.load();
        return timeval{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    }
    void SleepSeconds(unsigned s) override { Slept(int64_t{s} * 1000000); }
    void SleepMicroseconds(unsigned us) override { Slept(us); }

    void Advance(double seconds) { nowUs += static_cast<int64_t>(seconds * 1e6); }
    double SleptSeconds() const { return static_cast<double>(sleptUs.load()) / 1e6; }
    double Seconds() const { return static_cast<double>(nowUs.load()) / 1e6; }

    // Starts at 1000 seconds. The time and counters are atomic because threads sharing a limiter
    // may use one clock.
    std::atomic<int64_t> nowUs{int64_t{1000} * 1000000};
    std::atomic<int64_t> sleptUs{0};
    std::atomic<int64_t> sleeps{0};
    std::atomic<int64_t> zeroSleeps{0};
    std::atomic<int64_t> reads{0};

private:
    void Slept(int64_t us) {
        ++sleeps;
        // A sleep of zero moves no time, so it is counted separately for tests to rule out.
        if (us == 0) ++zeroSleeps;
        sleptUs += us;
        nowUs += us;
    }
    sky::LimiterClock* previous_;
};

}  // namespace skytest
