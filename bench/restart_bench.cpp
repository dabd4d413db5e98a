// A restart of dropboxd over a synced tree with nothing changed: the time
// from startall until its status says Idle after a completed pass (goal
// < 5 s for 100,000 files), the transfers it makes (goal 0) and the listings
// it starts from scratch, and its peak memory (goal < 100 MiB); against
// "rclone copy" of the same unchanged tree through the same fake, which
// keeps no index and compares both sides afresh.
//
// The synced state is made by the real daemon, quickly: the fake fills the
// account with empty files (its populate call), the folder gets the same
// empty files, and the daemon's first sync finds both sides equal and
// records them as synced without a transfer.
//
//   restart_bench [--files N | --quick]     (default 100000 files; --quick 10000)
#include <unistd.h>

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

const int kPerFolder = 1000;

std::string Folder(int i) {
    char buf[16];
    snprintf(buf, sizeof buf, "r%03d", i);
    return buf;
}

// The names the fake's populate call gives: FOLDER/f000000, f000001, ...
std::vector<TreeFile> PopulatedTree(int files) {
    std::vector<TreeFile> tree;
    for (int i = 0; i < files; ++i) {
        char name[16];
        snprintf(name, sizeof name, "/f%06d", i % kPerFolder);
        tree.push_back({Folder(i / kPerFolder) + name, 0});
    }
    return tree;
}

void Populate(const skytest::FakeService& fake, const std::string& accountId, int files) {
    for (int done = 0, i = 0; done < files; done += kPerFolder, ++i)
        fake.Populate(accountId, "/" + Folder(i), std::min(kPerFolder, files - done));
}

struct Restart {
    double seconds = -1;
    std::string failure;
    RequestTally requests;
    long peakKb = -1;
    long rssKb = -1;  // after the pass and its settling
    long anonKb = -1;
};

class RestartBench {
public:
    RestartBench(const skytest::FakeService& fake, const NasUser& user, const std::vector<TreeFile>& tree)
        : fake_(fake), user_(user), tree_(tree), acct_(BigAccount(fake)) {}

    const skytest::FakeAccount& account() const { return acct_; }

    // Both sides hold the tree; the daemon's first sync records it as synced.
    Restart Setup() {
        Restart r;
        Populate(fake_, acct_.id, static_cast<int>(tree_.size()));
        if (!WriteEmptyTree(user_.SyncFolder(), tree_, user_.uid(), user_.gid()) || !user_.LogIn(acct_.accessToken)) {
            r.failure = "cannot set the user up";
            return r;
        }
        return Pass(120 + 0.005 * tree_.size());
    }

    // Stopped and started again with nothing changed.
    Restart Again(const std::function<void()>& whileStopped) {
        StopAll(user_.DaemonPid());
        whileStopped();
        // A pass of the new run ends in a later second than the last one.
        sleep(1);
        Restart r = Pass(60);
        // Late work after the first Idle counts too.
        usleep(1500 * 1000);
        r.requests = TallySince(fake_, mark_);
        r.peakKb = user_.PeakRssKb();
        r.rssKb = user_.RssKb();
        r.anonKb = user_.RssAnonKb();
        return r;
    }

    // "" when both sides still hold the tree, else how one differs.
    std::string Damage() const {
        const std::string local = Difference(LocalFiles(user_.SyncFolder()), tree_);
        if (!local.empty()) return "the folder: " + local;
        const std::string remote = Difference(RemoteFiles(fake_, acct_.id), tree_);
        return remote.empty() ? "" : "the account: " + remote;
    }

    void Stop() { StopAll(user_.DaemonPid()); }

private:
    Restart Pass(double limitSeconds) {
        SyncGoal goal;
        goal.limitSeconds = limitSeconds;
        goal.everyMs = 20;
        goal.mark = mark_ = fake_.LogMark();
        goal.Begin();
        Restart r;
        if (!StartAll()) {
            r.failure = "startall failed";
            return r;
        }
        SyncResult s = WaitForSync(user_, fake_, goal);
        r.seconds = s.seconds;
        r.failure = s.failure;
        r.requests = TallySince(fake_, goal.mark);
        r.peakKb = user_.PeakRssKb();
        return r;
    }

    const skytest::FakeService& fake_;
    const NasUser& user_;
    const std::vector<TreeFile>& tree_;
    skytest::FakeAccount acct_;
    long long mark_ = 0;
};

struct PeerRun {
    Rclone::Run run;
    RequestTally requests;
};

PeerRun RcloneNoChange(const skytest::FakeService& fake, const ScratchDir& dir, const skytest::FakeAccount& acct,
                       const std::string& folder, size_t files) {
    const Rclone rclone(dir.path() + "/rclone", fake.IssueToken(acct.id, -1, true));
    PeerRun p;
    const long long mark = fake.LogMark();
    // By content, as the daemon judges: the service cannot take a file's
    // time without its bytes, so a time-based copy would upload them all.
    p.run = rclone.Copy(folder, "fake:/", 60 + 0.002 * files, {"--checksum"});
    p.requests = TallySince(fake, mark);
    return p;
}

void ReportSetup(const Restart& setup, size_t files) {
    if (setup.seconds < 0) {
        printf("set-up (first sync of %zu equal files): no figure: %s\n", files, setup.failure.c_str());
        return;
    }
    Report("set-up: first sync of equal files", setup.seconds, "s");
    Report("set-up: transfers", static_cast<double>(setup.requests.Transfers()), "(equal sides: none needed)");
}

void ReportRestart(const Restart& r, const PeerRun& peer) {
    if (peer.run.ok) {
        Report("rclone copy, nothing changed: wall time", peer.run.seconds, "s");
        Report("rclone copy, nothing changed: transfers", static_cast<double>(peer.requests.Transfers()), "");
        Report("rclone copy, nothing changed: requests", static_cast<double>(peer.requests.total), "");
    } else {
        printf("rclone copy, nothing changed: failed, %s\n", peer.run.err.c_str());
    }
    if (r.seconds < 0) {
        printf("dropboxd restart: no figure: %s\n", r.failure.c_str());
        return;
    }
    Report("dropboxd restart: time until Idle", r.seconds, "s (goal < 5)");
    if (peer.run.ok) Report("  speed dropboxd / rclone", peer.run.seconds / r.seconds, "x");
    Report("dropboxd restart: transfers", static_cast<double>(r.requests.Transfers()), "(goal 0)");
    Report("dropboxd restart: listings from scratch", static_cast<double>(r.requests.Count("/2/files/list_folder")),
           "(goal 0)");
    Report("dropboxd restart: requests", static_cast<double>(r.requests.total), "");
    printf("    requests: %s\n", r.requests.Summary().c_str());
    Report("dropboxd restart: peak memory (VmHWM)", r.peakKb / 1024.0, "MiB (goal < 100)");
    Report("dropboxd restart: memory once Idle (VmRSS)", r.rssKb / 1024.0, "MiB");
    Report("  of it not backed by a file (RssAnon)", r.anonKb / 1024.0, "MiB");
}

int Run(int files) {
    ScratchDir dir("restart");
    // The fake's populate links every empty file to one stored blob, more
    // links than a disk's file system allows one file (ext4: 65,000); the
    // sandbox's memory-backed folder has no such limit, and empty files
    // take no room there.
    std::unique_ptr<skytest::FakeService> fake = dir.ok() ? StartFake(skytest::TempDir()) : nullptr;
    if (!fake || !InstallSyncDaemon()) return 1;
    const NasUser user("alice");
    const std::vector<TreeFile> tree = PopulatedTree(files);
    printf("tree: %zu empty files in %zu folders\n", tree.size(), (tree.size() + kPerFolder - 1) / kPerFolder);
    fflush(stdout);
    RestartBench bench(*fake, user, tree);
    const Restart setup = bench.Setup();
    ReportSetup(setup, tree.size());
    if (setup.seconds < 0) {
        bench.Stop();
        return 1;
    }
    PeerRun peer;
    const Restart again =
        bench.Again([&] { peer = RcloneNoChange(*fake, dir, bench.account(), user.SyncFolder(), tree.size()); });
    const std::string damage = bench.Damage();
    bench.Stop();
    ReportRestart(again, peer);
    if (!damage.empty()) printf("the sides no longer hold the tree: %s\n", damage.c_str());
    return again.seconds > 0 && damage.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return SyncBenchMain(argc, argv, {"files", 100000, 10000}, true, Run);
}
