// One NAS user of the sandbox with the real dropboxd, started and stopped
// by the built skyloft_ctl as the NAS does (enable, token file, startall,
// stopall) and asked for its state through the controller's status.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace skytest {
class FakeService;
}

namespace skybench {

// The built dropboxd at the application's daemon path.
bool InstallDaemon();

struct DaemonStatus {
    bool answered = false;
    std::string state;  // "Idle", "Upload", ...
    long long pendingUp = -1, pendingDown = -1, pendingDelete = -1;
    long long done = -1, total = -1;
    std::string syncedAt;  // "" while null
    // Idle with nothing pending.
    bool Settled() const;
    // Settled, after a pass that ended at or after `since` ("YYYY-MM-DDTHH:MM:SS"
    // UTC, as SecondsStamp gives).
    bool SettledSince(const std::string& since) const;
};

// The current time as the status's synced_at writes it, to the second.
std::string SecondsStamp();

class NasUser {
public:
    explicit NasUser(const std::string& name);
    const std::string& name() const { return name_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    std::string Home() const { return "/home/" + name_; }
    std::string Conf() const { return Home() + "/.skyloft-dropbox"; }
    std::string SyncFolder() const { return Home() + "/skyloft-dropbox"; }

    // Enabled, with the token in its file, as a finished login leaves it.
    bool LogIn(const std::string& accessToken) const;
    // Taken off the list of enabled users (its daemon is not stopped).
    bool Disable() const;

    DaemonStatus Status() const;
    pid_t DaemonPid() const;  // from the pid file; 0 when none runs
    // The daemon's resident memory, KiB (-1 unknown): its peak so far, now.
    long PeakRssKb() const { return MemoryKb("VmHWM:"); }
    long RssKb() const { return MemoryKb("VmRSS:"); }
    long RssAnonKb() const { return MemoryKb("RssAnon:"); }  // of it, not backed by a file

private:
    long MemoryKb(const std::string& field) const;

    std::string name_;
    uid_t uid_;
    gid_t gid_;
};

// startall / stopall of the controller; StopAll waits (bounded) until the
// given daemons are gone.
bool StartAll();
bool StopAll(pid_t waitFor = 0);

// Polls `done` every `everyMs` until it holds or `limitSeconds` pass: the
// seconds it took, or -1.
double WaitUntil(const std::function<bool()>& done, double limitSeconds, int everyMs);

bool Alive(pid_t pid);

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
