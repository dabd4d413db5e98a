// The real clock behind the seam: what each reading follows, a sleep that
// a signal does not cut short and that a cancel request ends, and the
// installing of another clock.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <ctime>

#include "clock.h"
#include "fake_clock.h"

namespace {

double Seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

double SecondsOf(clockid_t id) {
    timespec ts;
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The tests compare this count before and after, so an earlier alarm does not matter; it is atomic
// because the handler may interrupt any thread at any point.
std::atomic<int> g_iAlarms{0};
void OnAlarm(int) { ++g_iAlarms; }

void* SleepAMinute(void*) {
    // Sixty seconds, far beyond the five-second bound of the cancel test. A sleep that simply ran
    // out would return nullptr instead of PTHREAD_CANCELED.
    sky::CurrentClock().Sleep(60000000);
    return nullptr;
}

}  // namespace

TEST(RealClock, ReadingsFollowTheirSystemClocks) {
    struct Case {
        const char* name;
        timeval (sky::Clock::*read)();
        clockid_t id;
    };
    const Case cases[] = {
        {"Now", &sky::Clock::Now, CLOCK_REALTIME},
        {"MonotonicNow", &sky::Clock::MonotonicNow, CLOCK_MONOTONIC},
    };
    sky::Clock& clock = sky::CurrentClock();
    // The two clocks are read one after the other, hence the tolerance of half a second.
    for (const Case& c : cases) EXPECT_NEAR(Seconds((clock.*c.read)()), SecondsOf(c.id), 0.5) << c.name;
    EXPECT_NEAR(static_cast<double>(sky::NowSeconds()), static_cast<double>(time(nullptr)), 1.0);
}

TEST(RealClock, ASignalDoesNotCutASleepShort) {
    struct sigaction sa = {}, old = {};
    sa.sa_handler = OnAlarm;  // no SA_RESTART: the sleep sees EINTR
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    itimerval timer = {};
    timer.it_value.tv_usec = 20000;
    // it_interval stays zero, so the timer fires once, about 20 ms into the 150 ms sleep.
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
    const int iBefore = g_iAlarms;
    const double start = SecondsOf(CLOCK_MONOTONIC);
    sky::CurrentClock().Sleep(150000);
    const double slept = SecondsOf(CLOCK_MONOTONIC) - start;
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(g_iAlarms - iBefore, 1) << "the signal came during the sleep";
    // A sleep that ended at the signal would measure about 0.02 s here.
    EXPECT_GE(slept, 0.15);
    EXPECT_LT(slept, 5.0);
}

// The change reader is stopped by a cancel request while it sleeps.
TEST(RealClock, ACancelRequestEndsASleep) {
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, SleepAMinute, nullptr), 0);
    const double start = SecondsOf(CLOCK_MONOTONIC);
    // The thread may not have reached its sleep yet. A deferred cancel request stays pending until
    // a cancellation point, so no handshake is needed first.
    ASSERT_EQ(pthread_cancel(thread), 0);
    void* pResult = nullptr;
    ASSERT_EQ(pthread_join(thread, &pResult), 0);
    EXPECT_EQ(pResult, PTHREAD_CANCELED);
    EXPECT_LT(SecondsOf(CLOCK_MONOTONIC) - start, 5.0);
}

TEST(RealClock, InstallingAClockReturnsThePreviousOne) {
    sky::Clock* pReal = &sky::CurrentClock();
    {
        skytest::FakeClock fake;
        EXPECT_EQ(&sky::CurrentClock(), &fake);
        // The fake starts at 1000000000 microseconds, which is 1000 whole seconds.
        EXPECT_EQ(sky::NowSeconds(), 1000);
        EXPECT_EQ(sky::SetClock(nullptr), &fake) << "null installs the real clock";
        EXPECT_EQ(&sky::CurrentClock(), pReal);
        // The fake goes back in so that the check after the block sees the work of its destructor,
        // not of the null install above.
        EXPECT_EQ(sky::SetClock(&fake), pReal);
    }
    EXPECT_EQ(&sky::CurrentClock(), pReal) << "the fake put the real clock back";
}
