// First sync of a tree of files, both ways, through the fake of the service:
//   up:   a full folder to an empty account;
//   down: a full account to an empty folder;
// the wall time of dropboxd (started by the controller's startall, timed
// until its status says Idle with nothing pending and the other side holds
// every file at its size) against "rclone copy" of the same tree through
// the same fake, and the requests per file of both (from the fake's log).
//
//   first_sync_bench [--files N | --quick]     (default 10000 files; --quick 1000)
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_util.h"
#include "fake_bench.h"
#include "harness.h"
#include "sync_bench.h"
#include "rclone_peer.h"
#include "sync_tree.h"

using namespace skybench;

namespace {

const double kMiB = 1024.0 * 1024.0;

struct Timed {
    double seconds = -1;
    RequestTally requests;
    std::string failure;
    std::string content;  // after the timing: "" when every file's bytes match, else the first that does not
};

// rclone takes about 37 ms a file up (it paces its own requests): three
// times that, and still bounded.
double LimitFor(int files) { return 120 + 0.12 * files; }

class FirstSync {
public:
    FirstSync(const skytest::FakeService& fake, const ScratchDir& dir, const std::vector<TreeFile>& tree)
        : fake_(fake), tree_(tree), peer_(BigAccount(fake, true)), rclone_(dir.path() + "/rclone", peer_) {}

    Timed RcloneUp(const std::string& folder) { return Peer(folder, "fake:/", Remote(peer_.id, folder)); }

    Timed RcloneDown(const std::string& folder) {
        Timed t = Peer("fake:/", folder, Local(folder, peer_.id));
        RemoveTree(folder);  // its memory is wanted for the daemon's copy
        return t;
    }

    // The user's folder is full, its account empty.
    Timed DaemonUp(const NasUser& user) {
        const skytest::FakeAccount acct = BigAccount(fake_);
        return Daemon(user, acct.accessToken, Remote(acct.id, user.SyncFolder()));
    }

    // The user has no folder yet; the account is the one rclone filled.
    Timed DaemonDown(const NasUser& user) {
        const std::string token = fake_.IssueToken(peer_.id).accessToken;
        return Daemon(user, token, Local(user.SyncFolder(), peer_.id));
    }

private:
    // The side a run fills: how far it is from holding the tree ("" once
    // it holds every file at its size), and then whether the bytes match.
    struct Target {
        std::function<std::string()> gap;
        std::function<std::string()> content;
    };

    Target Remote(const std::string& accountId, const std::string& source) const {
        return {[=] { return Difference(RemoteFiles(fake_, accountId), tree_); },
                [=] { return ContentDifference(source, fake_, accountId, tree_); }};
    }
    Target Local(const std::string& folder, const std::string& sourceAccount) const {
        return {[=] { return Difference(LocalFiles(folder), tree_); },
                [=] { return ContentDifference(folder, fake_, sourceAccount, tree_); }};
    }

    Timed Peer(const std::string& from, const std::string& to, const Target& target) {
        Timed t;
        const long long mark = fake_.LogMark();
        Rclone::Run run = rclone_.Copy(from, to, LimitFor(static_cast<int>(tree_.size())));
        t.requests = TallySince(fake_, mark);
        const std::string left = run.ok ? target.gap() : "";
        if (!run.ok) t.failure = "rclone failed, " + run.err;
        else if (!left.empty()) t.failure = "rclone left the tree incomplete: " + left;
        else t.seconds = run.seconds;
        if (t.seconds > 0) t.content = target.content();
        return t;
    }

    Timed Daemon(const NasUser& user, const std::string& token, const Target& target) {
        Timed t;
        if (!user.LogIn(token)) {
            t.failure = "cannot log " + user.name() + " in";
            return t;
        }
        SyncGoal goal;
        goal.mark = fake_.LogMark();
        goal.complete = [&] { return target.gap().empty(); };
        goal.limitSeconds = LimitFor(static_cast<int>(tree_.size()));
        goal.Begin();
        if (!StartAll()) t.failure = "startall failed";
        SyncResult r = t.failure.empty() ? WaitForSync(user, fake_, goal) : SyncResult();
        t.requests = TallySince(fake_, goal.mark);
        if (r.seconds < 0 && t.failure.empty()) t.failure = r.failure + "; " + target.gap();
        StopAll(user.DaemonPid());
        user.Disable();
        t.seconds = r.seconds;
        if (t.seconds > 0) t.content = target.content();
        return t;
    }

    const skytest::FakeService& fake_;
    const std::vector<TreeFile>& tree_;
    skytest::FakeAccount peer_;
    Rclone rclone_;
};

void ReportSide(const std::string& who, const Timed& t, size_t files) {
    if (t.seconds < 0) {
        printf("  %s: no figure: %s\n", who.c_str(), t.failure.c_str());
        return;
    }
    Report("  " + who + ": wall time", t.seconds, "s");
    Report("  " + who + ": requests per file", static_cast<double>(t.requests.total) / files, "");
    printf("      %s\n", t.requests.Summary().c_str());
    printf(
        "  %s: %s\n", who.c_str(),
        t.content.empty() ? "every file's content hash matches its source" : ("content differs: " + t.content).c_str());
}

void ReportWay(const std::string& way, const Timed& peer, const Timed& daemon, size_t files) {
    printf("%s\n", way.c_str());
    ReportSide("rclone copy", peer, files);
    ReportSide("dropboxd", daemon, files);
    if (peer.seconds > 0 && daemon.seconds > 0)
        Report("  speed dropboxd / rclone", peer.seconds / daemon.seconds, "x (goal >= 1.0)");
}

int Run(int files) {
    ScratchDir dir("first-sync");
    std::unique_ptr<skytest::FakeService> fake = dir.ok() ? StartFake(dir.path()) : nullptr;
    if (!fake || !InstallSyncDaemon()) return 1;
    TreeSpec shape;
    shape.files = files;
    const std::vector<TreeFile> tree = PlanTree(shape);
    const NasUser up("alice"), down("bob");
    if (!WriteTree(up.SyncFolder(), tree, up.uid(), up.gid(), shape.seed)) {
        fprintf(stderr, "cannot write the tree into %s\n", up.SyncFolder().c_str());
        return 1;
    }
    printf("tree: %zu files, %.1f MiB, %lld..%lld bytes each\n", tree.size(), TotalBytes(tree) / kMiB, shape.minSize,
           shape.maxSize);
    fflush(stdout);

    FirstSync bench(*fake, dir, tree);
    // rclone first each way: the account it fills is the daemon's source down.
    const Timed peerUp = bench.RcloneUp(up.SyncFolder());
    const Timed daemonUp = bench.DaemonUp(up);
    const Timed peerDown = bench.RcloneDown("/home/carol/rclone-copy");
    const Timed daemonDown = bench.DaemonDown(down);
    ReportWay("up: the folder to an empty account", peerUp, daemonUp, tree.size());
    ReportWay("down: the account to an empty folder", peerDown, daemonDown, tree.size());
    for (const Timed* t : {&peerUp, &daemonUp, &peerDown, &daemonDown})
        if (t->seconds < 0 || !t->content.empty()) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return SyncBenchMain(argc, argv, {"files", 10000, 1000}, true, Run);
}
