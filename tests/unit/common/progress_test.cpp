// The speed measurement of the progress record, in hand-moved time.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "bandwidth_limiter.h"
#include "fake_clock.h"

using skytest::FakeClock;

// Each field gets a non-zero value first, so a field that Reset missed would show. The clock moves
// 3 seconds so that tvBWLastTime must be stamped anew, not left at its construction time.
TEST(Progress, ResetClearsCountersButKeepsTheLastWindow) {
    FakeClock clock;
    ProgressStatus ps;
    ps.dProgress = 0.5;
    ps.iTotal = ps.iCurrent = ps.iResumeFrom = ps.iNoProgressCount = ps.iBWLastLoc = 7;
    ps.iBWLastBW = 7;
    ps.dLastDuration = 1.5;
    clock.Advance(3);
    ps.Reset();
    EXPECT_EQ(ps.dProgress, 0);
    EXPECT_EQ(ps.iTotal + ps.iCurrent + ps.iResumeFrom + ps.iNoProgressCount + ps.iBWLastLoc + ps.iBWLastBW, 0);
    EXPECT_EQ(ps.dLastDuration, 1.5);
    EXPECT_EQ(ps.tvBWLastTime.tv_sec, clock.Now().tv_sec);
    // Measured against time(nullptr), not the hand-moved clock, with 2 seconds of slack.
    EXPECT_LE(std::abs(ps.tStartTime - time(nullptr)), 2);
}

TEST(Progress, SpeedIsMeasuredOncePerWindow) {
    struct Step {
        double after;      // seconds since the previous step
        int64_t current;   // iCurrent before UpdateBandwidth
        int speed;         // iBWLastBW afterwards
        double window;     // dLastDuration afterwards
        int64_t loc;       // iBWLastLoc afterwards
    };
    // The rows share one record, so each builds on those before it. Row 2 measures because 0.9 +
    // 0.3 passes one second. Row 4 has 0.5 + 0.5 = 1.0 s and 3200 - 1200 = 2000 new bytes; the old
    // speed is weighted by its own window, and 3200 / 2.2 = 1454.5 is cut to 1454.
    const Step steps[] = {
        {0.9, 900, 0, 0, 0},             // too early: nothing measured
        {0.3, 1200, 1000, 1.2, 1200},    // 1200 bytes in 1.2 s
        {0.5, 1500, 1000, 1.2, 1200},    // within the next window: unchanged
        {0.5, 3200, 1454, 1.0, 3200},    // (2000 + 1000 * 1.2) / (1.0 + 1.2)
        {2.0, 3200, 484, 2.0, 3200},     // (0 + 1454 * 1.0) / (2.0 + 1.0)
    };
    FakeClock clock;
    ProgressStatus ps;
    for (const Step& s : steps) {
        clock.Advance(s.after);
        ps.iCurrent = s.current;
        ps.UpdateBandwidth();
        EXPECT_EQ(ps.iBWLastBW, s.speed) << "at " << clock.Seconds();
        EXPECT_NEAR(ps.dLastDuration, s.window, 1e-6) << "at " << clock.Seconds();
        EXPECT_EQ(ps.iBWLastLoc, s.loc) << "at " << clock.Seconds();
    }
}

TEST(Progress, SpeedWithoutAnElapsedWindow) {
    FakeClock clock;
    ProgressStatus ps;
    ps.iCurrent = 500;
    EXPECT_EQ(ps.GetSpeed(), 0) << "no time passed, nothing measured yet";
    clock.Advance(0.5);
    // 500 bytes over the 0.5 s since construction, although no full window has passed.
    EXPECT_EQ(ps.GetSpeed(), 1000);
    ps.iCurrent = int64_t{1} << 40;
    EXPECT_EQ(ps.GetSpeed(), INT_MAX) << "too fast for an int: held at the largest";
}

TEST(Progress, PercentageAndRemainingTime) {
    FakeClock clock;
    ProgressStatus ps;
    EXPECT_EQ(ps.GetPercentage(), 0);
    // With no total and no speed there is no estimate, and -1 says so.
    EXPECT_EQ(ps.GetRemainTime(), -1);
    ps.iTotal = 4000;
    ps.iCurrent = 1000;
    clock.Advance(1);
    EXPECT_EQ(ps.GetPercentage(), 25);
    // 1000 bytes in 1 s leave 3000 bytes at 1000 per second.
    EXPECT_EQ(ps.GetRemainTime(), 3);
}
