/*
 * Drives a user's dropboxd through the controller and decides when a sync pass has ended. A login
 * puts the token and the enabled flag in place, StartAll launches the daemon, and WaitForSync
 * polls the controller's status until it is settled and the caller's own check holds.
 * SyncGoal::Begin must run before StartAll, because its time stamp is what separates the new pass
 * from an older one. Nothing is cached between calls: process state is read afresh from the pid
 * file and /proc.
 */
#include "nas_daemon.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bench_util.h"
#include "fake_service.h"
#include "harness.h"
#include "rclone_peer.h"
#include "skyloft_config.h"

namespace skybench {

namespace {

std::string Text(json_object* doc, const char* key) { return skytest::JsonStr(doc, key); }

// A folder that already exists is accepted, so a user can log in again, and its owner is set
// either way. lchown changes a symbolic link itself, not its target.
bool OwnedFolder(const std::string& path, uid_t uid, gid_t gid) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return lchown(path.c_str(), uid, gid) == 0;
}

// The last option wins: "--files 500 --quick" with a quick count of 1000 gives 1000. An unknown
// option or a missing number is refused, and so is text without a leading number, which atoi turns
// into 0.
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

bool InstallDaemon() {
    const std::string program = skytest::ReadFile(SKYBENCH_DROPBOXD);
    if (program.empty()) return false;
    skytest::WriteFile(SKYLOFT_DAEMON_PATH, program, 0755);
    // Reading the copy back and comparing sizes catches a failed or short write.
    return skytest::ReadFile(SKYLOFT_DAEMON_PATH).size() == program.size();
}

bool DaemonStatus::Settled() const {
    return answered && state == "Idle" && pendingUp == 0 && pendingDown == 0 && pendingDelete == 0;
}

// Compares just the first since.size() characters, so a fraction or "Z" after the seconds does not
// matter. The fields are zero-padded from year to second, so text order is time order: against a
// since ending in 10:00:05, 10:00:05Z passes and 10:00:04Z does not.
bool DaemonStatus::SettledSince(const std::string& since) const {
    return Settled() && !syncedAt.empty() && syncedAt.compare(0, since.size(), since) >= 0;
}

std::string SecondsStamp() {
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

NasUser::NasUser(const std::string& name) : name_(name), uid_(skytest::Uid(name)), gid_(skytest::Gid(name)) {}

bool NasUser::LogIn(const std::string& accessToken) const {
    if (!OwnedFolder(Conf(), uid_, gid_)) return false;
    const std::string file = Conf() + "/access_token.json";
    // The file holds one JSON string. The token is not escaped, so it must contain no quote or
    // backslash.
    skytest::WriteFile(file, "\"" + accessToken + "\"", 0600);
    // With mode 0600 the user can read the token only as the file's owner, so this comes before
    // the user is enabled.
    if (lchown(file.c_str(), uid_, gid_) != 0) return false;
    return skytest::RunCtl({"enable", name_}).status == 0;
}

bool NasUser::Disable() const { return skytest::RunCtl({"disable", name_}).status == 0; }

DaemonStatus NasUser::Status() const {
    DaemonStatus s;
    skytest::RunOptions quick;
    // Bounds one poll, so that a controller that hangs cannot use up the whole wait. A failed call
    // leaves answered false, which callers see as not settled.
    quick.timeoutMs = 5000;
    skytest::ProcResult r = skytest::RunCtl({"status", name_, "status"}, quick);
    skytest::JsonPtr doc = skytest::ParseJson(r.out);
    if (r.status != 0 || !doc) return s;
    s.answered = true;
    s.state = Text(doc.get(), "state");
    s.pendingUp = skytest::JsonInt(doc.get(), "pending.upload");
    s.pendingDown = skytest::JsonInt(doc.get(), "pending.download");
    s.pendingDelete = skytest::JsonInt(doc.get(), "pending.delete");
    s.done = skytest::JsonInt(doc.get(), "progress.done");
    s.total = skytest::JsonInt(doc.get(), "progress.total");
    s.syncedAt = Text(doc.get(), "synced_at");
    return s;
}

// A pid file left behind by a daemon that has ended gives 0, since the process must also be alive.
pid_t NasUser::DaemonPid() const {
    const std::string text = skytest::ReadFile(Conf() + "/pid");
    const pid_t pid = text.empty() ? 0 : static_cast<pid_t>(atol(text.c_str()));
    return pid > 0 && Alive(pid) ? pid : 0;
}

// The field is passed with its colon, as in "VmRSS:", so that the number starts right after the
// match.
long NasUser::MemoryKb(const std::string& field) const {
    const pid_t pid = DaemonPid();
    if (!pid) return -1;
    for (const std::string& l : skytest::Lines(skytest::ReadFile("/proc/" + std::to_string(pid) + "/status")))
        if (l.compare(0, field.size(), field) == 0) return atol(l.c_str() + field.size());
    return -1;
}

bool StartAll() { return skytest::RunCtl({"startall"}).status == 0; }

bool StopAll(pid_t waitFor) {
    const bool ok = skytest::RunCtl({"stopall"}).status == 0;
    // Waits up to 5 s, looking every 20 ms. A daemon still alive after that makes the result false
    // even when stopall succeeded.
    if (waitFor > 0 && WaitUntil([&] { return !Alive(waitFor); }, 5, 20) < 0) return false;
    return ok;
}

double WaitUntil(const std::function<bool()>& done, double limitSeconds, int everyMs) {
    const double t0 = NowSeconds();
    for (;;) {
        // The condition is tested before the limit, so it runs at least once even when the limit
        // is zero or negative.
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
        // Returning true ends the wait early; the silent flag then tells this failure apart from a
        // finished sync.
        if (now - goal.t0 > goal.silentSeconds && fake.LogMark() == goal.mark) return silent = true;
        const DaemonStatus s = user.Status();
        if (!s.SettledSince(goal.since)) {
            // A daemon that goes back to work voids the earlier time. If it settles at 12.0 s,
            // uploads again and settles at 12.3 s, the result is 12.3 s.
            settledAt = -1;
            return false;
        }
        // Checking the other side takes time of its own: the pass ended
        // when the daemon first said so.
        if (settledAt < 0) settledAt = now;
        return goal.complete();
    };
    // The limit runs from t0, so the time spent in StartAll comes off it: 2 s of a 120 s limit
    // leave 118 s.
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

// The command name in the stat line may itself contain spaces and parentheses, so the search is
// for the last ")"; the state letter stands two characters after it. A zombie counts as gone,
// because its /proc entry stays until its parent reaps it.
bool Alive(pid_t pid) {
    const std::string stat = skytest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close + 2, 1, "Z") != 0;
}

}  // namespace skybench
