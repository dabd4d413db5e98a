// A storm of rate limits during a first sync: a folder of 1,000 files to an
// empty account while, from the start, every upload request is answered
// 429 with a Retry-After for the storm's length. Of dropboxd (started by
// the controller) and of "rclone copy" of the same tree through the same
// fake under the same storm: the requests sent while it lasts, per
// Retry-After period and transfer thread, and the seconds to finish after
// it ends.
//
//   storm_bench [--seconds N | --quick]     (a storm of 60 s by default; --quick 15 s)
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "fake_bench.h"
#include "harness.h"
#include "sync_bench.h"
#include "rclone_peer.h"
#include "sync_tree.h"

using namespace skybench;

namespace {

const int kFiles = 1000;
const int kRetryAfter = 2;  // seconds
// The daemon's transfer threads; rclone's default --transfers.
const int kDaemonThreads = 5;
const int kRcloneThreads = 4;

double EpochNow() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

struct Figures {
    double seconds = -1;  // from the storm's start to the tree complete
    long long sent = 0;   // requests begun while the storm lasted
    long long refused = 0;
    long long uploads = 0;  // of them, to the upload routes the storm refuses
    std::map<std::string, long long> byEndpoint;
    std::string failure;
    double Tail(double storm) const { return seconds - storm; }
};

// Arms the storm, for `storm` seconds from now; its start on the fake's clock.
double ArmStorm(const skytest::FakeService& fake, int storm) {
    const double t0 = EpochNow();
    fake.AddFault(R"({"kind": "rate_limit", "endpoint": "/2/files/upload*", "retry_after": )" +
                  std::to_string(kRetryAfter) + R"(, "for_seconds": )" + std::to_string(storm) + "}");
    return t0;
}

void CountStorm(const skytest::FakeService& fake, long long mark, double t0, int storm, Figures& f) {
    for (const skytest::LoggedRequest& r : fake.Requests("/2/*", mark)) {
        if (r.endpoint == "/2/files/list_folder/longpoll" || r.started > t0 + storm) continue;
        ++f.sent;
        ++f.byEndpoint[r.endpoint];
        if (r.endpoint.compare(0, 15, "/2/files/upload") == 0) ++f.uploads;
        if (r.status == 429) ++f.refused;
    }
}

Figures RcloneRun(const skytest::FakeService& fake, const ScratchDir& dir, const std::string& folder,
                  const std::vector<TreeFile>& tree, int storm) {
    Figures f;
    const skytest::FakeAccount acct = BigAccount(fake, true);
    Rclone rclone(dir.path() + "/rclone", acct);
    const long long mark = fake.LogMark();
    const double t0 = ArmStorm(fake, storm);
    Rclone::Run run = rclone.Copy(folder, "fake:/", storm + 600.0);
    CountStorm(fake, mark, t0, storm, f);
    const std::string left = run.ok ? Difference(RemoteFiles(fake, acct.id), tree) : "";
    if (!run.ok) f.failure = "rclone failed, " + run.err;
    else if (!left.empty()) f.failure = "rclone left the tree incomplete: " + left;
    else f.seconds = EpochNow() - t0;
    fake.ClearFaults();
    return f;
}

Figures DaemonRun(const skytest::FakeService& fake, const NasUser& user, const std::vector<TreeFile>& tree,
                  int storm) {
    Figures f;
    const skytest::FakeAccount acct = BigAccount(fake);
    if (!user.LogIn(acct.accessToken)) {
        f.failure = "cannot log " + user.name() + " in";
        return f;
    }
    SyncGoal goal;
    goal.mark = fake.LogMark();
    goal.complete = [&] { return Difference(RemoteFiles(fake, acct.id), tree).empty(); };
    goal.limitSeconds = storm + 600.0;
    goal.silentSeconds = storm + 30.0;
    const double t0 = ArmStorm(fake, storm);
    goal.Begin();
    if (!StartAll()) f.failure = "startall failed";
    SyncResult r = f.failure.empty() ? WaitForSync(user, fake, goal) : SyncResult();
    CountStorm(fake, goal.mark, t0, storm, f);
    if (r.seconds < 0 && f.failure.empty()) f.failure = r.failure;
    if (r.seconds >= 0) f.seconds = EpochNow() - t0;
    StopAll(user.DaemonPid());
    user.Disable();
    fake.ClearFaults();
    return f;
}

void ReportSide(const char* who, const Figures& f, int storm, int threads) {
    if (f.seconds < 0) {
        printf("  %s: no figure: %s\n", who, f.failure.c_str());
        return;
    }
    const double periods = static_cast<double>(storm) / kRetryAfter;
    Report(std::string("  ") + who + ": requests during the storm", static_cast<double>(f.sent), "");
    Report(std::string("  ") + who + ": of them refused", static_cast<double>(f.refused), "");
    std::string by;
    for (const auto& e : f.byEndpoint) by += (by.empty() ? "" : ", ") + e.first + " " + std::to_string(e.second);
    printf("      %s\n", by.c_str());
    Report(std::string("  ") + who + ": upload requests per Retry-After period per transfer thread",
           f.uploads / periods / threads, "(goal <= 1)");
    Report(std::string("  ") + who + ": seconds to finish after the storm", f.Tail(storm), "s (goal < 10)");
}

int Run(int storm) {
    ScratchDir dir("storm");
    std::unique_ptr<skytest::FakeService> fake = dir.ok() ? StartFake(dir.path()) : nullptr;
    if (!fake || !InstallSyncDaemon()) return 1;
    TreeSpec shape;
    shape.files = kFiles;
    shape.maxSize = 64 * 1024;
    const std::vector<TreeFile> tree = PlanTree(shape);
    const NasUser user("alice");
    if (!WriteTree(user.SyncFolder(), tree, user.uid(), user.gid(), shape.seed)) {
        fprintf(stderr, "cannot write the tree into %s\n", user.SyncFolder().c_str());
        return 1;
    }
    printf("tree: %zu files; a storm of %d s of 429 with Retry-After %d s on every upload request\n", tree.size(),
           storm, kRetryAfter);
    fflush(stdout);
    const Figures peer = RcloneRun(*fake, dir, user.SyncFolder(), tree, storm);
    const Figures daemon = DaemonRun(*fake, user, tree, storm);
    ReportSide("rclone copy", peer, storm, kRcloneThreads);
    ReportSide("dropboxd", daemon, storm, kDaemonThreads);
    if (peer.seconds > 0 && daemon.seconds > 0) {
        if (peer.sent > 0)
            Report("  requests during the storm dropboxd / rclone", static_cast<double>(daemon.sent) / peer.sent,
                   "x (lower is better)");
        if (peer.Tail(storm) > 0)
            Report("  time after the storm dropboxd / rclone", daemon.Tail(storm) / peer.Tail(storm),
                   "x (lower is better)");
    }
    return daemon.seconds > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return SyncBenchMain(argc, argv, {"seconds", 60, 15}, true, Run); }
