// Fifty users on one NAS: each logged in to an account of its own with a
// folder of 1,000 files (realistic_tree.h), all started by one startall.
// The daemons' proportional memory together (PSS, each page shared between
// them counted once) right after their first syncs and again after a
// restart, their CPU together while Idle, and the time startall and
// stopall take; against fifty runs of "rclone copy --checksum" of one such
// tree (the peer's peak, fifty times: it runs no daemon).
//
//   fifty_users_bench [--users N | --quick]     (default 50 users; --quick 10)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "fake_bench.h"
#include "harness.h"
#include "sync_bench.h"
#include "rclone_peer.h"
#include "realistic_tree.h"

using namespace skybench;

namespace {

const int kFiles = 1000;
const int kFirstUid = 3000;

std::string Name(int i) { return "nas" + std::to_string(i); }

// Users of this run, appended to the sandbox's private passwd and group.
bool MakeUsers(int n) {
    FILE* pw = fopen("/etc/passwd", "a");
    FILE* gr = fopen("/etc/group", "a");
    if (!pw || !gr) return false;
    for (int i = 0; i < n; ++i) {
        fprintf(pw, "%s:x:%d:%d::/home/%s:/bin/sh\n", Name(i).c_str(), kFirstUid + i, kFirstUid + i, Name(i).c_str());
        fprintf(gr, "%s:x:%d:\n", Name(i).c_str(), kFirstUid + i);
    }
    fclose(pw);
    fclose(gr);
    for (int i = 0; i < n; ++i) {
        const std::string home = "/home/" + Name(i);
        if (mkdir(home.c_str(), 0755) != 0 || chown(home.c_str(), kFirstUid + i, kFirstUid + i) != 0) return false;
    }
    return true;
}

long Field(const std::string& text, const std::string& name) {
    for (const std::string& l : skytest::Lines(text))
        if (l.compare(0, name.size(), name) == 0) return atol(l.c_str() + name.size());
    return -1;
}

// KiB of proportional memory of a process; -1 unknown.
long PssKb(pid_t pid) { return Field(skytest::ReadFile("/proc/" + std::to_string(pid) + "/smaps_rollup"), "Pss:"); }

// CPU time of a process so far, in clock ticks (user + system).
long long CpuTicks(pid_t pid) {
    const std::string stat = skytest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    long long utime = 0, stime = 0;
    // After the name: state and eleven fields, then utime and stime.
    if (sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime, &stime) != 2)
        return -1;
    return utime + stime;
}

struct Together {
    long pssKb = 0;
    int running = 0;
};

Together Measure(const std::vector<NasUser>& users) {
    Together t;
    for (const NasUser& u : users) {
        const pid_t pid = u.DaemonPid();
        const long kb = pid ? PssKb(pid) : -1;
        if (kb < 0) continue;
        t.pssKb += kb;
        ++t.running;
    }
    return t;
}

bool AllSettled(const std::vector<NasUser>& users, const std::string& since) {
    for (const NasUser& u : users)
        if (!u.Status().SettledSince(since)) return false;
    return true;
}

// startall, timed, then until every daemon says Idle after a pass of its own.
double StartAndSettle(const std::vector<NasUser>& users, double& startSeconds, double limit) {
    const std::string since = SecondsStamp();
    const double t0 = NowSeconds();
    if (!StartAll()) return -1;
    startSeconds = NowSeconds() - t0;
    return WaitUntil([&] { return AllSettled(users, since); }, limit, 500);
}

double StopAllTimed(const std::vector<NasUser>& users) {
    std::vector<pid_t> pids;
    for (const NasUser& u : users) pids.push_back(u.DaemonPid());
    const double t0 = NowSeconds();
    if (!StopAll()) return -1;
    const double s = NowSeconds() - t0;
    WaitUntil([&] {
        for (pid_t p : pids)
            if (p && skytest::ProcessLives(p)) return false;
        return true;
    }, 30, 50);
    return s;
}

// CPU of all the daemons together over `seconds`, as a share of one core.
double IdleCpu(const std::vector<NasUser>& users, int seconds) {
    std::vector<std::pair<pid_t, long long>> before;
    for (const NasUser& u : users)
        if (pid_t p = u.DaemonPid()) before.emplace_back(p, CpuTicks(p));
    sleep(static_cast<unsigned>(seconds));
    long long ticks = 0;
    for (const auto& [pid, t0] : before) ticks += CpuTicks(pid) - t0;
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
}

void ReportPss(const std::string& when, const Together& t, size_t users, double peerKb) {
    Report(when + ": PSS of the daemons together", t.pssKb / 1024.0, "MiB (goal < 400)");
    Report("  daemons running", t.running, "");
    Report("  per daemon", t.pssKb / 1024.0 / static_cast<double>(users), "MiB");
    if (peerKb > 0) Report("  dropboxd / rclone", static_cast<double>(t.pssKb) / peerKb, "x");
}

int Run(int count) {
    ScratchDir dir("fifty-users");
    std::unique_ptr<skytest::FakeService> fake = dir.ok() ? StartFake(dir.path()) : nullptr;
    if (!fake || !InstallSyncDaemon() || !MakeUsers(count)) return 1;
    RealisticSpec shape;
    shape.files = kFiles;
    const std::vector<TreeFile> tree = PlanRealisticTree(shape);
    std::vector<NasUser> users;
    std::vector<skytest::FakeAccount> accounts;
    for (int i = 0; i < count; ++i) {
        users.emplace_back(Name(i));
        accounts.push_back(BigAccount(*fake, true));
        const NasUser& u = users.back();
        if (!WriteRealisticTree(u.SyncFolder(), tree, u.uid(), u.gid(), shape.seed + i) ||
            !u.LogIn(accounts.back().accessToken)) {
            fprintf(stderr, "cannot set %s up\n", u.name().c_str());
            return 1;
        }
    }
    printf("%d users, each %zu files in %zu folders, %.1f MiB\n", count, tree.size(), FoldersOf(tree).size(),
           TotalBytes(tree) / (1024.0 * 1024.0));
    fflush(stdout);

    double startSeconds = -1;
    const double first = StartAndSettle(users, startSeconds, 600);
    if (first < 0) {
        printf("the first syncs did not all end within 600 s\n");
        return 1;
    }
    sleep(3);
    const Together afterFirst = Measure(users);
    const double cpu = IdleCpu(users, 60);
    const double stopSeconds = StopAllTimed(users);
    double restartSeconds = -1;
    const double again = StartAndSettle(users, restartSeconds, 120);
    sleep(3);
    const Together afterRestart = Measure(users);
    StopAllTimed(users);

    // The peer after the daemons, so that this program's children's peak is its.
    const Rclone rclone(dir.path() + "/rclone", accounts[0]);
    const Rclone::Run peer = rclone.Copy(users[0].SyncFolder(), "fake:/", 120, {"--checksum"});
    struct rusage ru = {};
    getrusage(RUSAGE_CHILDREN, &ru);
    const double peerKb = peer.ok ? static_cast<double>(ru.ru_maxrss) * count : -1;

    Report("first syncs of all, startall to every one Idle", first, "s");
    if (peerKb > 0) Report("rclone copy --checksum of one tree, peak RSS times the users", peerKb / 1024.0, "MiB");
    ReportPss("right after the first syncs", afterFirst, users.size(), peerKb);
    Report("CPU of all while Idle, over 60 s", cpu * 100.0, "% of one core (goal < 0.5)");
    Report("startall", startSeconds, "s (goal < 10)");
    Report("stopall", stopSeconds, "s (goal < 10)");
    Report("restart: startall to every one Idle", again, "s");
    Report("restart: startall", restartSeconds, "s (goal < 10)");
    ReportPss("after a restart", afterRestart, users.size(), peerKb);
    return afterFirst.running == count && again >= 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return SyncBenchMain(argc, argv, {"users", 50, 10}, true, Run); }
