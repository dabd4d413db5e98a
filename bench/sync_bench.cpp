/*
 * Reads a benchmark's count, checks what the run needs and starts it, and times how long a sync
 * daemon takes to settle. A benchmark calls Begin just before the daemon starts, then WaitForSync,
 * which polls the daemon's status through WaitUntil and subtracts the goal's t0 from the moment it
 * settled. The failure text is empty exactly when the time is valid.
 */
#include "sync_bench.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_util.h"
#include "rclone_peer.h"

namespace skybench {

namespace {

// An unknown argument, or a flag without its number, fails the parse. The last one given wins, and
// atoi turns a word into 0, which is refused.
bool ParseCount(int argc, char** argv, BenchCount& count) {
    const std::string flag = std::string("--") + count.name;
    for (int i = 1; i < argc; ++i) {
        if (count.quick > 0 && !strcmp(argv[i], "--quick")) {
            count.count = count.quick;
        } else if (argv[i] == flag && i + 1 < argc) {
            count.count = atoi(argv[++i]);
        } else {
            return false;
        }
    }
    return count.count > 0;
}

}  // namespace

int SyncBenchMain(int argc, char** argv, BenchCount count, bool withRclone, const std::function<int(int)>& run) {
    if (!ParseCount(argc, argv, count)) {
        fprintf(stderr, "usage: %s [--%s N%s]\n", argv[0], count.name, count.quick > 0 ? " | --quick" : "");
        return 2;
    }
    if (!InSandboxOrSay()) return 2;
    if (withRclone && !Rclone::Installed()) {
        fprintf(stderr, "the peer is missing: install Debian's rclone package (tools/bench.sh does)\n");
        return 2;
    }
    return run(count.count);
}

double WaitUntil(const std::function<bool()>& done, double limitSeconds, int everyMs) {
    const double t0 = NowSeconds();
    for (;;) {
        // done is asked before the limit is checked, so even a limit of 0 or less gets one try.
        if (done()) return NowSeconds() - t0;
        if (NowSeconds() - t0 > limitSeconds) return -1;
        usleep(static_cast<useconds_t>(everyMs) * 1000);
    }
}

void SyncGoal::Begin() {
    t0 = NowSeconds();
    since = SecondsStamp();
}

SyncResult WaitForSync(const NasUser& user, const skytest::FakeService& fake, const SyncGoal& goal) {
    SyncResult r;
    double settledAt = -1;
    bool silent = false;
    auto done = [&] {
        const double now = NowSeconds();
        if (now - goal.t0 > goal.silentSeconds && fake.LogMark() == goal.mark) return silent = true;
        const DaemonStatus s = user.Status();
        if (!s.SettledSince(goal.since)) {
            // Work resumed, so an earlier settling does not count: settled at 4 s, busy at 5,
            // settled at 7 gives 7.
            settledAt = -1;
            return false;
        }
        // Checking the other side takes time of its own: the pass ended
        // when the daemon first said so.
        if (settledAt < 0) settledAt = now;
        return goal.complete();
    };
    // The limit runs from t0, not from this call: 60 s with 2 already spent on starting leaves 58.
    const double left = goal.limitSeconds - (NowSeconds() - goal.t0);
    if (WaitUntil(done, left, goal.everyMs) < 0) {
        r.failure = "not done within " + std::to_string(static_cast<int>(goal.limitSeconds)) + " s; last state " +
                    user.Status().state;
        return r;
    }
    if (silent) {
        r.failure = "the daemon made no request to the service within " +
                    std::to_string(static_cast<int>(goal.silentSeconds)) + " s: it does not sync";
        return r;
    }
    r.seconds = settledAt - goal.t0;
    return r;
}

}  // namespace skybench
