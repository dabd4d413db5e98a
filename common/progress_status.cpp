// The progress record of one transfer and its speed measurement: the
// speed counts the bytes of the current window plus the previous window's
// estimate, over the length of both windows.
#include <climits>
#include <cmath>
#include <ctime>

#include "bandwidth_limiter.h"

namespace {

int ClampToInt(double d) {
    if (!(d > INT_MIN)) return d != d ? 0 : INT_MIN;
    if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(d);
}

}  // namespace

ProgressStatus::ProgressStatus() : dLastDuration(0) { Reset(); }

void ProgressStatus::Reset() {
    // A calendar stamp for whoever shows the transfer; the measurement below
    // runs on the clock seam.
    tStartTime = time(nullptr);
    dProgress = 0;
    iTotal = 0;
    iCurrent = 0;
    iResumeFrom = 0;
    iNoProgressCount = 0;
    iBWLastLoc = 0;
    iBWLastBW = 0;
    tvBWLastTime = sky::CurrentClock().MonotonicNow();
}

void ProgressStatus::UpdateBandwidth() {
    timeval now = sky::CurrentClock().MonotonicNow();
    timeval elapsed{now.tv_sec - tvBWLastTime.tv_sec, now.tv_usec - tvBWLastTime.tv_usec};
    if (elapsed.tv_usec < 0) {
        elapsed.tv_sec -= 1;
        elapsed.tv_usec += 1000000;
    }
    if (elapsed.tv_sec < BandwidthDuration) return;
    iBWLastBW = GetSpeed();
    dLastDuration = static_cast<double>(elapsed.tv_sec) + static_cast<double>(elapsed.tv_usec) / 1000000.0;
    tvBWLastTime = now;
    iBWLastLoc = iCurrent;
}

int ProgressStatus::GetSpeed() {
    double d = sky::SecondsBetween(sky::CurrentClock().MonotonicNow(), tvBWLastTime);
    double moved = static_cast<double>(iCurrent - iBWLastLoc);
    if (iBWLastBW != 0) return ClampToInt((moved + iBWLastBW * dLastDuration) / (d + dLastDuration));
    if (d > 0) return ClampToInt(moved / d);
    return 0;
}

double ProgressStatus::GetPercentage() {
    if (iTotal <= 0) return 0;
    return static_cast<double>(iCurrent) * 100.0 / static_cast<double>(iTotal);
}

int64_t ProgressStatus::GetRemainTime() {
    int speed = GetSpeed();
    if (speed <= 0) return -1;
    int64_t left = iTotal - iCurrent;
    return left > 0 ? left / speed : 0;
}
