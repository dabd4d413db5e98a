// A clock for the library that tests move by hand, installed for as long as
// it lives. The time of day and the monotonic time are one counter, which
// starts at 1000 seconds.
#pragma once

#include <atomic>
#include <cstdint>

#include "clock.h"

namespace skytest {

class FakeClock final : public sky::Clock {
public:
    // How a sleep of the code under test passes.
    enum class Sleeps {
        kAdvance,  // moves the clock on by its length at once, without waiting
        // Waits for real and leaves the clock alone: for code that polls on
        // a thread of its own, which would otherwise spin and move the time.
        kReal,
    };

    explicit FakeClock(Sleeps mode = Sleeps::kAdvance);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    timeval Now() override;
    timeval MonotonicNow() override;
    void Sleep(uint64_t iMicros) override;

    void Advance(double seconds);
    double SleptSeconds() const;
    double Seconds() const;

    std::atomic<int64_t> nowUs{int64_t{1000} * 1000000};
    // Added before every reading, so that a loop waiting for time to pass
    // comes to an end; 0 keeps the clock still between moves by hand.
    std::atomic<int64_t> tickUs{0};
    std::atomic<int64_t> sleptUs{0};
    std::atomic<int64_t> sleeps{0};
    std::atomic<int64_t> zeroSleeps{0};
    std::atomic<int64_t> reads{0};

private:
    timeval Read();

    const Sleeps mode_;
    sky::Clock* previous_;
};

}  // namespace skytest
