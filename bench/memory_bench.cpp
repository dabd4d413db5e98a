// Memory of dropboxd over a large realistic tree (realistic_tree.h), as
// the NAS sees it from outside (the real daemon through the controller,
// the fake of the service):
//   up:      the folder to an empty account: wall time, files/s, peak RSS,
//            RSS once Idle, the index's size (and its -wal);
//   restart: nothing changed: time until Idle, peak RSS, transfers, the
//            listings it makes;
//   down:    the account into an empty folder: peak RSS, RSS once Idle;
// each as bytes per file too, and against the peak RSS of "rclone copy" of
// the same tree through the same fake.
//
//   memory_bench [--files N | --quick]     (default 100000 files; --quick 10000)
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench_util.h"
#include "fake_bench.h"
#include "harness.h"
#include "sync_bench.h"
#include "rclone_peer.h"
#include "realistic_tree.h"
#include "user_conf.h"

using namespace skybench;

namespace {

const double kMiB = 1024.0 * 1024.0;
// Once Idle, what the daemon holds after the pass has settled.
const int kSettleSeconds = 3;

double LimitFor(size_t files) { return 120 + 0.02 * static_cast<double>(files); }

long long FileBytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

struct Figures {
    double seconds = -1;
    std::string failure;
    RequestTally requests;
    long peakKb = -1;
    long idleKb = -1;
    long long index = 0, wal = 0;
};

class MemoryBench {
public:
    MemoryBench(const skytest::FakeService& fake, const std::vector<TreeFile>& tree) : fake_(fake), tree_(tree) {}

    Figures Sync(const NasUser& user, const std::string& token, const std::function<bool()>& complete) {
        Figures f;
        if (!user.LogIn(token)) {
            f.failure = "cannot log " + user.name() + " in";
            return f;
        }
        SyncGoal goal;
        goal.mark = fake_.LogMark();
        goal.complete = complete;
        goal.limitSeconds = LimitFor(tree_.size());
        goal.Begin();
        if (!StartAll()) {
            f.failure = "startall failed";
            return f;
        }
        const SyncResult r = WaitForSync(user, fake_, goal);
        f.seconds = r.seconds;
        f.failure = r.failure;
        sleep(kSettleSeconds);
        f.requests = TallySince(fake_, goal.mark);
        f.peakKb = user.PeakRssKb();
        f.idleKb = user.RssKb();
        const std::string index = user.Conf() + "/" + sky::conf::kIndex;
        f.index = FileBytes(index);
        f.wal = FileBytes(index + "-wal");
        return f;
    }

    Figures Restart(const NasUser& user, const std::string& token) {
        StopAll(user.DaemonPid());
        sleep(1);  // the new pass ends in a later second than the last one
        return Sync(user, token, [] { return true; });
    }

private:
    const skytest::FakeService& fake_;
    const std::vector<TreeFile>& tree_;
};

void PerFile(const std::string& name, double kb, size_t files, double peerKb) {
    Report(name, kb / 1024.0, "MiB");
    Report("  per file", kb * 1024.0 / static_cast<double>(files), "bytes");
    if (peerKb > 0) Report("  dropboxd / rclone", kb / peerKb, "x");
}

void ReportSync(const std::string& way, const Figures& f, size_t files, double peerKb) {
    printf("%s\n", way.c_str());
    if (f.seconds < 0) {
        printf("  no figure: %s\n", f.failure.c_str());
        return;
    }
    Report("  wall time", f.seconds, "s");
    Report("  files per second", static_cast<double>(files) / f.seconds, "");
    Report("  transfers", static_cast<double>(f.requests.Transfers()), "");
    Report("  full listings", static_cast<double>(f.requests.Count("/2/files/list_folder")), "");
    Report("  continued listings", static_cast<double>(f.requests.Count("/2/files/list_folder/continue")), "");
    PerFile("  peak RSS (VmHWM)", static_cast<double>(f.peakKb), files, peerKb);
    PerFile("  RSS once Idle", static_cast<double>(f.idleKb), files, peerKb);
    Report("  index.db", static_cast<double>(f.index) / kMiB, "MiB");
    Report("    per file", static_cast<double>(f.index) / static_cast<double>(files), "bytes");
    Report("  index.db-wal", static_cast<double>(f.wal) / kMiB, "MiB");
}

// The peer's memory over the whole tree: "rclone copy --checksum" of the
// synced folder, which lists and compares both sides and transfers nothing
// (a first sync of its own would take it an hour at 100,000 files: it paces
// its requests). Its peak RSS, KiB, or -1; the first child this program
// waits for that is not small, so the children's peak is its.
double RclonePeakKb(const ScratchDir& dir, const skytest::FakeAccount& acct, const std::string& folder, size_t files) {
    const Rclone rclone(dir.path() + "/rclone", acct);
    const Rclone::Run run = rclone.Copy(folder, "fake:/", 60 + 0.002 * static_cast<double>(files), {"--checksum"});
    if (!run.ok) {
        printf("rclone copy --checksum failed: %s\n", run.err.c_str());
        return -1;
    }
    struct rusage ru = {};
    getrusage(RUSAGE_CHILDREN, &ru);
    Report("rclone copy --checksum, nothing to copy: wall time", run.seconds, "s");
    Report("  peak RSS", static_cast<double>(ru.ru_maxrss) / 1024.0, "MiB");
    return static_cast<double>(ru.ru_maxrss);
}

int Run(int files) {
    ScratchDir dir("memory");
    std::unique_ptr<skytest::FakeService> fake = dir.ok() ? StartFake(dir.path()) : nullptr;
    if (!fake || !InstallSyncDaemon()) return 1;
    RealisticSpec shape;
    shape.files = files;
    const std::vector<TreeFile> tree = PlanRealisticTree(shape);
    const NasUser up("alice"), down("bob");
    if (!WriteRealisticTree(up.SyncFolder(), tree, up.uid(), up.gid(), shape.seed)) {
        fprintf(stderr, "cannot write the tree into %s\n", up.SyncFolder().c_str());
        return 1;
    }
    printf("tree: %zu files in %zu folders, %.1f MiB\n", tree.size(), FoldersOf(tree).size(),
           TotalBytes(tree) / kMiB);
    fflush(stdout);

    MemoryBench bench(*fake, tree);
    const skytest::FakeAccount acct = BigAccount(*fake, true);
    const Figures first =
        bench.Sync(up, acct.accessToken, [&] { return Difference(RemoteFiles(*fake, acct.id), tree).empty(); });
    const double peerKb = first.seconds > 0 ? RclonePeakKb(dir, acct, up.SyncFolder(), tree.size()) : -1;
    ReportSync("up: first sync of the folder to an empty account", first, tree.size(), peerKb);
    const Figures again = first.seconds > 0 ? bench.Restart(up, acct.accessToken) : Figures();
    ReportSync("restart over the unchanged tree", again, tree.size(), peerKb);
    StopAll(up.DaemonPid());
    up.Disable();

    const std::string token = fake->IssueToken(acct.id).accessToken;
    const Figures back =
        bench.Sync(down, token, [&] { return Difference(LocalFiles(down.SyncFolder()), tree).empty(); });
    ReportSync("down: the account into an empty folder", back, tree.size(), peerKb);
    StopAll(down.DaemonPid());
    return first.seconds > 0 && again.seconds > 0 && back.seconds > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return SyncBenchMain(argc, argv, {"files", 100000, 10000}, true, Run); }
