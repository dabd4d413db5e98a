// A token bucket: the reserve refills with elapsed time at the set rate up
// to kBurstSeconds' worth, and a grant waits (sleeping, holding the mutex so
// that waiters are served one after another) until its bytes are there. A
// ceiling of seconds let an idle limiter send two seconds' worth at once,
// which on the wire doubled the rate of a file of four seconds.
// Elapsed time is read from the monotonic clock, so a step of the time of
// day neither stalls nor bursts a transfer.
#include "bandwidth_limiter.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "lock.h"

namespace {

const double kMinWait = 0.005;

// The rate is read once without the lock so that an unlimited grant takes
// none; atomic, so the unlocked read is well defined.
double LoadRate(const double* p) {
    double v;
    __atomic_load(p, &v, __ATOMIC_RELAXED);
    return v;
}

}  // namespace

BandwidthLimiter::BandwidthLimiter() : dBurstSize(0), dReserveSize(0), dBandwidth(0) {
    Lock::Init(&mutexLock);
    last_count_time = sky::CurrentClock().MonotonicNow();
}

BandwidthLimiter::~BandwidthLimiter() { pthread_mutex_destroy(&mutexLock); }

// A grant that sleeps holds the mutex, and transfers ask again the moment
// they have their bytes, so a setter that waited for the mutex could wait
// for ever. The new rate waits instead: taken up now when the mutex is
// free, else by whoever holds it, at its next look.
void BandwidthLimiter::SetBandwidth(double bMaxBandwidth) {
    dPendingRate.store(bMaxBandwidth);
    bPending.store(true);
    if (pthread_mutex_trylock(&mutexLock) != 0) return;
    TakeUpRate();
    pthread_mutex_unlock(&mutexLock);
}

void BandwidthLimiter::TakeUpRate() {
    if (!bPending.exchange(false)) return;
    double rate = dPendingRate.load();  // clang's __atomic_store takes a non-const source
    __atomic_store(&dBandwidth, &rate, __ATOMIC_RELAXED);
    dBurstSize = kBurstSeconds * rate;
}

double BandwidthLimiter::Rate() const { return bPending.load() ? dPendingRate.load() : LoadRate(&dBandwidth); }

double BandwidthLimiter::TimeDiff() { return sky::SecondsBetween(sky::CurrentClock().MonotonicNow(), last_count_time); }

void BandwidthLimiter::Refill() {
    timeval now = sky::CurrentClock().MonotonicNow();
    dReserveSize = std::fmin(dReserveSize + sky::SecondsBetween(now, last_count_time) * dBandwidth, dBurstSize);
    last_count_time = now;
}

// Whole seconds, then the rest in microseconds rounded up, so that a
// shortfall below one microsecond still sleeps instead of spinning. A wait
// is never shorter than kMinWait: every sleep costs tens of microseconds of
// CPU, and at high rates the shortfall of one chunk is a fraction of a
// millisecond. What builds up meanwhile serves the next grants at once, so
// the rate itself is unchanged. With an abort flag the same wait is slept
// in slices, the flag looked at between them.
bool BandwidthLimiter::Wait(double dSeconds) {
    dSeconds = std::fmax(dSeconds, kMinWait);
    double whole = std::floor(dSeconds);
    unsigned micros = static_cast<unsigned>(std::ceil((dSeconds - whole) * 1000000.0));
    if (micros >= 1000000) {
        whole += 1;
        micros = 0;
    }
    sky::Clock& clock = sky::CurrentClock();
    if (!pAbortFlag.load()) {
        if (whole > 0) clock.Sleep(static_cast<uint64_t>(whole) * 1000000);
        if (micros > 0) clock.Sleep(micros);
        return true;
    }
    for (uint64_t left = static_cast<uint64_t>(whole) * 1000000 + micros; left > 0;) {
        if (Aborted()) return false;
        const uint64_t slice = std::min<uint64_t>(left, kAbortSliceMicros);
        clock.Sleep(slice);
        left -= slice;
    }
    return !Aborted();
}

bool BandwidthLimiter::Aborted() const {
    const std::atomic<bool>* p = pAbortFlag.load();
    return p && p->load();
}

void BandwidthLimiter::SetAbortFlag(const std::atomic<bool>* pAbort) { pAbortFlag.store(pAbort); }

size_t BandwidthLimiter::GetAvailableSize(size_t s_size, size_t s_number) {
    if (s_size == 0 || s_number == 0) return 0;
    if (Aborted()) return 0;
    if (LoadRate(&dBandwidth) == 0 && !bPending.load()) return Counted(s_size, s_number);
    Lock guard(mutexLock);
    if (Aborted()) return 0;  // waited for the lock behind a waiter the flag woke
    TakeUpRate();
    if (dBandwidth == 0) return Counted(s_size, s_number);

    double perGrant = std::floor(dBandwidth * kGrantSeconds / static_cast<double>(s_size));
    if (perGrant < 1) perGrant = 1;
    size_t granted = perGrant >= static_cast<double>(s_number) ? s_number : static_cast<size_t>(perGrant);
    double wanted = static_cast<double>(granted) * static_cast<double>(s_size);
    for (;;) {
        // A rate set meanwhile counts from now; none at all lets the grant go.
        TakeUpRate();
        if (dBandwidth == 0) return Counted(s_size, granted);
        // A single item larger than the ceiling can never be covered: it
        // goes once the reserve is full, and the overdraft delays the next
        // grants so the rate still holds on average.
        const double needed = std::fmin(wanted, dBurstSize);
        Refill();
        if (needed <= dReserveSize) {
            dReserveSize -= wanted;
            return Counted(s_size, granted);
        }
        if (!Wait((needed - dReserveSize) / dBandwidth)) return 0;
    }
}

size_t BandwidthLimiter::Counted(size_t s_size, size_t s_number) {
    iGranted.fetch_add(static_cast<uint64_t>(s_size) * s_number, std::memory_order_relaxed);
    return s_number;
}

void BandwidthLimiter::PushBack(size_t size) {
    iGranted.fetch_sub(size, std::memory_order_relaxed);
    Lock guard(mutexLock);
    TakeUpRate();
    dReserveSize = std::fmin(dReserveSize + static_cast<double>(size), dBurstSize);
}
