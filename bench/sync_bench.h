// What the sync benchmarks share beyond the NAS user and its daemon
// (tests/support/nas_user.h): the wait for a pass to end, and the start
// every sync benchmark makes.
#pragma once

#include <functional>
#include <string>

#include "nas_user.h"

namespace skybench {

using skytest::DaemonStatus;
using skytest::InstallSyncDaemon;
using skytest::NasUser;
using skytest::SecondsStamp;
using skytest::StartAll;
using skytest::StopAll;

// Polls `done` every `everyMs` until it holds or `limitSeconds` pass: the
// seconds it took, or -1.
double WaitUntil(const std::function<bool()>& done, double limitSeconds, int everyMs);

// A wait for the daemon to finish a pass that ends after Begin: Idle with
// nothing pending and a synced_at of that second or later, so the Idle of a
// daemon that has not started its pass yet does not count.
struct SyncGoal {
    double t0 = 0;
    std::string since;
    void Begin();                                          // just before the daemon is started
    std::function<bool()> complete = [] { return true; };  // the other side holds it all
    double limitSeconds = 60;
    // A daemon that has logged no request at the fake this long after t0
    // (since the log's mark) does not sync at all.
    double silentSeconds = 30;
    long long mark = 0;
    int everyMs = 100;
};
struct SyncResult {
    double seconds = -1;  // from t0 to the first status of the settled run that ended complete
    std::string failure;  // why there is no time
};
SyncResult WaitForSync(const NasUser& user, const skytest::FakeService& fake, const SyncGoal& goal);

// What a sync benchmark takes on its command line: one count, "--NAME N",
// and, when quick is above 0, "--quick" for that many.
struct BenchCount {
    const char* name;  // "files", "rounds"
    int count;         // without either
    int quick = 0;
};
// The start every sync benchmark shares: its count read, the sandbox and
// (withRclone) the peer checked, then run(count)'s status; 2, with a
// message, when any of them is missing.
int SyncBenchMain(int argc, char** argv, BenchCount count, bool withRclone, const std::function<int(int)>& run);

}  // namespace skybench
