// The bandwidth limiter's arithmetic in hand-moved time, and one real-time
// check that a waiter holds the limiter while it sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

#include "bandwidth_limiter.h"
#include "fake_clock.h"

using skytest::FakeClock;

namespace {

struct Grant {
    size_t size, number;
    size_t expected;
    double sleptAfter;  // fake seconds slept by this call
};

// Runs the grants in order and checks each result and its wait.
void ExpectGrants(BandwidthLimiter& bl, FakeClock& clock, const std::vector<Grant>& grants) {
    for (size_t i = 0; i < grants.size(); ++i) {
        const Grant& g = grants[i];
        double before = clock.SleptSeconds();
        EXPECT_EQ(bl.GetAvailableSize(g.size, g.number), g.expected) << "grant " << i << " of " << g.size << "x" << g.number;
        EXPECT_NEAR(clock.SleptSeconds() - before, g.sleptAfter, 2e-6) << "grant " << i;
    }
}

}  // namespace

TEST(Limiter, ZeroArgumentsAndNoRateGrantAtOnce) {
    struct Case {
        double rate;
        size_t size, number, expected;
    };
    const Case cases[] = {
        {1000, 0, 5, 0}, {1000, 5, 0, 0}, {0, 0, 0, 0}, {0, 1, 16384, 16384}, {0, 1 << 20, 1 << 20, 1 << 20},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        BandwidthLimiter bl;
        bl.SetBandwidth(c.rate);
        clock.Advance(1);
        EXPECT_EQ(bl.GetAvailableSize(c.size, c.number), c.expected) << c.rate << " " << c.size << "x" << c.number;
        EXPECT_EQ(clock.sleeps, 0);
        EXPECT_EQ(bl.dReserveSize, 0) << "the reserve changes only on a real grant";
    }
}

TEST(Limiter, IdleReserveIsCappedAtATenthOfASecond) {
    FakeClock clock;
    BandwidthLimiter bl;
    bl.SetBandwidth(1000);
    clock.Advance(10);
    ExpectGrants(bl, clock, {{1, 16384, 50, 0}, {1, 16384, 50, 0}, {1, 16384, 50, 0.05}});
    EXPECT_NEAR(bl.dReserveSize, 0, 1e-6);
}

TEST(Limiter, AGrantIsAtMostATwentiethOfASecond) {
    struct Case {
        double rate;
        std::vector<Grant> grants;
    };
    const Case cases[] = {
        // One item is always granted, however large.
        {1000, {{100, 50, 1, 0.1}, {100, 50, 1, 0.1}}},
        // 16 whole items of 3 bytes; fewer asked are granted as asked.
        {1000, {{3, 16384, 16, 0.048}, {3, 2, 2, 0.006}}},
        // A megabyte asked at once at 1 MiB/s goes in twentieths.
        {1 << 20, {{1, 1 << 20, 52428, 0.05}, {1, 1 << 20, 52428, 0.05}}},
        // Half a byte per second: one byte every two seconds once the
        // reserve's twentieth of a byte is spent.
        {0.5, {{1, 10, 1, 0.1}, {1, 10, 1, 2.0}, {1, 10, 1, 2.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        FakeClock clock;
        BandwidthLimiter bl;
        bl.SetBandwidth(c.rate);
        ExpectGrants(bl, clock, c.grants);
    }
}

// From the first grant after a long idle time, every window of 4 s holds
// the rate within 10 %, whatever the transfers ask for at once.
TEST(Limiter, EveryWindowFromTheFirstByteHoldsTheRate) {
    struct Case {
        double rate;
        size_t ask;
        int threads;
    };
    const Case cases[] = {{1 << 20, 1 << 20, 1}, {1 << 20, 16384, 1}, {1 << 20, 512 * 1024, 4}, {64 * 1024, 1 << 20, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " asked " + std::to_string(c.ask) + " x" + std::to_string(c.threads));
        FakeClock clock;
        BandwidthLimiter bl;
        bl.SetBandwidth(c.rate);
        clock.Advance(30);
        const double start = clock.Seconds();
        std::mutex m;
        std::vector<std::pair<double, double>> grants;  // (time, bytes)
        std::vector<std::thread> pool;
        for (int t = 0; t < c.threads; ++t)
            pool.emplace_back([&] {
                while (clock.Seconds() - start < 20) {
                    size_t n = bl.GetAvailableSize(1, c.ask);
                    std::lock_guard<std::mutex> g(m);
                    grants.emplace_back(clock.Seconds() - start, static_cast<double>(n));
                }
            });
        for (std::thread& t : pool) t.join();
        std::sort(grants.begin(), grants.end());
        // Bytes granted in [from, from + 4 s), from every grant on.
        for (size_t i = 0; i < grants.size() && grants[i].first + 4 <= 20; ++i) {
            double bytes = 0;
            for (size_t j = i; j < grants.size() && grants[j].first < grants[i].first + 4; ++j) bytes += grants[j].second;
            ASSERT_LT(bytes, 4 * c.rate * 1.1) << "window from " << grants[i].first;
            ASSERT_GT(bytes, 4 * c.rate * 0.9) << "window from " << grants[i].first;
        }
    }
}

TEST(Limiter, ItemLargerThanTheCeilingIsGrantedAndPaidBack) {
    FakeClock clock;
    BandwidthLimiter bl;
    bl.SetBandwidth(1000);  // ceiling 100 bytes
    const int kGrants = 20;
    for (int i = 0; i < kGrants; ++i) ASSERT_EQ(bl.GetAvailableSize(3000, 4), 1u) << i;
    // The first waits for a full reserve (0.1 s) and leaves 2900 bytes owed;
    // every later one waits for that debt and a full reserve again (3 s).
    EXPECT_NEAR(clock.SleptSeconds(), 0.1 + 3.0 * (kGrants - 1), 1e-3);
    EXPECT_NEAR(bl.dReserveSize, -2900, 1e-3);
}

TEST(Limiter, SustainedRateHoldsAndEveryWaitSleeps) {
    struct Case {
        double rate;
        size_t chunk;
    };
    for (const Case& c : {Case{64 * 1024, 16384}, Case{1 << 20, 16384}, Case{32 << 20, 16384}, Case{1000, 7}}) {
        FakeClock clock;
        BandwidthLimiter bl;
        bl.SetBandwidth(c.rate);
        const double start = clock.Seconds();
        double bytes = 0;
        while (clock.Seconds() - start < 60) bytes += static_cast<double>(bl.GetAvailableSize(1, c.chunk));
        double achieved = bytes / (clock.Seconds() - start);
        EXPECT_NEAR(achieved / c.rate, 1.0, 0.001) << c.rate;
        EXPECT_EQ(clock.zeroSleeps, 0);
        EXPECT_LE(clock.sleeps, 60 * 200 + 1) << "sleeps of less than 5 ms cost more CPU than they save";
        EXPECT_LE(clock.reads, 2 * clock.sleeps + 2 * int64_t(bytes / double(c.chunk)) + 4) << "re-checks without sleeping";
    }
}

TEST(Limiter, PushBackNeverExceedsTheCeiling) {
    FakeClock clock;
    BandwidthLimiter bl;
    bl.SetBandwidth(1000);
    clock.Advance(10);
    ASSERT_EQ(bl.GetAvailableSize(1, 1), 1u);
    EXPECT_NEAR(bl.dReserveSize, 99, 1e-9);
    for (int i = 0; i < 5; ++i) bl.PushBack(1000);
    EXPECT_EQ(bl.dReserveSize, 100);
    // Given back bytes go again without waiting.
    ExpectGrants(bl, clock, {{1, 16384, 50, 0}, {1, 16384, 50, 0}, {1, 16384, 50, 0.05}});
}

TEST(Limiter, NewRateCreditsTheTimeSinceTheLastRefill) {
    FakeClock clock;
    BandwidthLimiter bl;
    bl.SetBandwidth(100);
    ASSERT_EQ(bl.GetAvailableSize(1, 5), 5u);  // waits 0.05 s, reserve 0
    clock.Advance(0.05);
    bl.SetBandwidth(1000);
    EXPECT_NEAR(bl.TimeDiff(), 0.05, 1e-6);
    // A twentieth of a second at the new rate is there at once.
    ExpectGrants(bl, clock, {{1, 50, 50, 0}, {1, 50, 50, 0.05}});
}

TEST(Limiter, GrantedBytesCountWhatWasMovedLimitedOrNot) {
    FakeClock clock;
    BandwidthLimiter bl;
    EXPECT_EQ(bl.GetAvailableSize(1, 4000), 4000u);
    bl.PushBack(1000);
    bl.SetBandwidth(1000);
    EXPECT_EQ(bl.GetAvailableSize(1, 4000), 50u);
    bl.PushBack(10);
    EXPECT_EQ(bl.GrantedBytes(), 3040u);
    EXPECT_EQ(bl.TransfersInFlight(), 0);
    {
        BandwidthLimiter::InFlight a(bl), b(bl);
        EXPECT_EQ(bl.TransfersInFlight(), 2);
    }
    EXPECT_EQ(bl.TransfersInFlight(), 0);
}

TEST(Limiter, ManyThreadsShareOneRate) {
    FakeClock clock;
    BandwidthLimiter bl;
    bl.SetBandwidth(1 << 20);
    const double start = clock.Seconds();
    std::atomic<int64_t> bytes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            while (clock.Seconds() - start < 30) bytes += static_cast<int64_t>(bl.GetAvailableSize(1, 16384));
        });
    for (std::thread& t : threads) t.join();
    EXPECT_NEAR(static_cast<double>(bytes) / (clock.Seconds() - start) / (1 << 20), 1.0, 0.01);
}

// The one real-time test: a rate set while a grant sleeps returns at once,
// however busy the limiter, and the sleeping grant goes on at the new rate
// when it wakes.
TEST(Limiter, SetBandwidthNeverWaitsForASleepingWaiter) {
    using Clock = std::chrono::steady_clock;
    BandwidthLimiter bl;
    bl.SetBandwidth(1000);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> bytes{0};
    // Asks again the moment it has its bytes, as a transfer does.
    std::thread waiter([&] {
        while (!stop) bytes += static_cast<int64_t>(bl.GetAvailableSize(1, 1000));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 20; ++i) bl.SetBandwidth(i % 2 ? 1000 : 2000);
    const double blocked = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(blocked, 0.02);
    EXPECT_EQ(bl.Rate(), 1000);
    bl.SetBandwidth(0);
    const int64_t before = bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_GT(bytes - before, 100000) << "unlimited once the sleeping grant woke";
    stop = true;
    waiter.join();
}

namespace {

// Hand-moved time whose sleeps set a flag once enough has been slept: a
// stop that comes while a grant waits.
class StopClock final : public sky::Clock {
public:
    StopClock(std::atomic<bool>& flag, int64_t iStopAfterUs) : flag_(flag), stopAfterUs_(iStopAfterUs) {
        previous_ = sky::SetClock(this);
    }
    ~StopClock() { sky::SetClock(previous_); }
    timeval Now() override {
        return {static_cast<time_t>(nowUs_ / 1000000), static_cast<suseconds_t>(nowUs_ % 1000000)};
    }
    timeval MonotonicNow() override { return Now(); }
    void Sleep(uint64_t iMicros) override {
        nowUs_ += static_cast<int64_t>(iMicros);
        sleptUs_ += static_cast<int64_t>(iMicros);
        if (stopAfterUs_ >= 0 && sleptUs_ >= stopAfterUs_) flag_ = true;
    }
    double SleptSeconds() const { return static_cast<double>(sleptUs_) / 1e6; }

private:
    std::atomic<bool>& flag_;
    const int64_t stopAfterUs_;  // -1: never
    int64_t nowUs_ = int64_t{1000} * 1000000;
    int64_t sleptUs_ = 0;
    sky::Clock* previous_;
};

}  // namespace

// The abort flag: a grant that would wait a tenth of a second is refused once the
// flag is set, its wait cut short within a slice; without the flag, or
// with it never set, grants and waits are as they always were.
TEST(Limiter, AnAbortFlagEndsTheWait) {
    const double kSlice = BandwidthLimiter::kAbortSliceMicros / 1e6;
    struct Case {
        const char* what;
        double rate;
        bool install;
        int64_t stopAfterUs;  // -1: never; 0: set before the call
        size_t expected;
        double sleptMin, sleptMax;
    };
    const Case cases[] = {
        {"no flag", 1000, false, -1, 1, 0.1, 0.1},  {"a flag never set", 1000, true, -1, 1, 0.1, 0.1},
        {"set before", 1000, true, 0, 0, 0, 0},     {"set while waiting", 1000, true, 50000, 0, 0.05, 0.05 + kSlice},
        {"set before, no limit", 0, true, 0, 0, 0, 0}, {"no limit, a flag never set", 0, true, -1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> flag{c.stopAfterUs == 0};
        StopClock clock(flag, c.stopAfterUs);
        BandwidthLimiter bl;
        bl.SetBandwidth(c.rate);
        if (c.install) bl.SetAbortFlag(&flag);
        EXPECT_EQ(bl.GetAvailableSize(1000, 1), c.expected);
        EXPECT_GE(clock.SleptSeconds(), c.sleptMin - 1e-6);
        EXPECT_LE(clock.SleptSeconds(), c.sleptMax + 1e-6);
        if (c.expected == 0) {
            EXPECT_EQ(bl.dReserveSize, 0) << "a refused grant takes nothing";
        }
    }
}
