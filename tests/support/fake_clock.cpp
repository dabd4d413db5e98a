/*
 * Installs itself as the library's clock and puts the former one back when destroyed, so nested
 * fakes must end in reverse order. Both kinds of time come from one counter.
 */
#include "fake_clock.h"

namespace skytest {

FakeClock::FakeClock(Sleeps mode) : mode_(mode), previous_(sky::SetClock(this)) {}

FakeClock::~FakeClock() { sky::SetClock(previous_); }

timeval FakeClock::Read() {
    ++reads;
    // Takes the sum from the atomic add itself, so a move by another thread cannot slip in
    // between. With tickUs at 5, the first reading is 1000 s and 5 us.
    int64_t us = nowUs += tickUs.load();
    return timeval{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
}

timeval FakeClock::Now() { return Read(); }

timeval FakeClock::MonotonicNow() { return Read(); }

void FakeClock::Sleep(uint64_t iMicros) {
    ++sleeps;
    if (iMicros == 0) ++zeroSleeps;
    sleptUs += static_cast<int64_t>(iMicros);
    if (mode_ == Sleeps::kReal) previous_->Sleep(iMicros);
    else nowUs += static_cast<int64_t>(iMicros);
}

void FakeClock::Advance(double seconds) { nowUs += static_cast<int64_t>(seconds * 1e6); }

double FakeClock::SleptSeconds() const { return static_cast<double>(sleptUs.load()) / 1e6; }

double FakeClock::Seconds() const { return static_cast<double>(nowUs.load()) / 1e6; }

}  // namespace skytest
