// How soon a change reaches the other side through a running dropboxd:
//   up:   a file written into the sync folder, until the fake holds it
//         committed with the same bytes (goal: the watch's quiet time + 2 s);
//   down: a file put into the account through the fake's control API, as
//         another device of the user would, while the daemon waits in its
//         longpoll, until the folder holds it with the same bytes (goal 5 s).
// Each figure is printed with its ratio to the goal (at most 1.0 meets it).
//
//   sync_latency_bench [--rounds N]     (default 3)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "fake_bench.h"
#include "harness.h"
#include "localfsm.h"
#include "sync_bench.h"
#include "sync_tree.h"
#include "sys_result.h"

using namespace skybench;

namespace {

// A change is seen only once the watch has been quiet this long.
const double kQuietSeconds = LocalFSM::IS_EVENT_TIME_UP;
const double kUpGoal = kQuietSeconds + 2;
const double kDownGoal = 5;

std::string Content(const std::string& tag, int round) {
    std::string text;
    for (int i = 0; text.size() < 4096; ++i)
        text += tag + " " + std::to_string(round) + " line " + std::to_string(i) + "\n";
    return text;
}

// Written as the user would: created, filled and closed in one go.
bool WriteAsUser(const NasUser& user, const std::string& path, const std::string& content) {
    sky::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid() || fchown(fd.get(), user.uid(), user.gid()) != 0) return false;
    return write(fd.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size());
}

class LatencyBench {
public:
    LatencyBench(const skytest::FakeService& fake, const NasUser& user)
        : fake_(fake), user_(user), acct_(BigAccount(fake)) {}

    // Started on an empty folder and account, through its first pass.
    std::string Start() {
        if (!user_.LogIn(acct_.accessToken)) return "cannot log " + user_.name() + " in";
        SyncGoal goal;
        goal.mark = fake_.LogMark();
        goal.Begin();
        if (!StartAll()) return "startall failed";
        return WaitForSync(user_, fake_, goal).failure;
    }

    double Up(int round) {
        const std::string name = "/up-" + std::to_string(round) + ".txt", content = Content("up", round);
        if (!WriteAsUser(user_, user_.SyncFolder() + name, content)) return -1;
        const double t0 = NowSeconds();
        auto committed = [&] {
            skytest::JsonPtr meta = fake_.Metadata(acct_.id, name);
            return meta && skytest::JsonInt(meta.get(), "size") == static_cast<long long>(content.size()) &&
                   fake_.Content(acct_.id, name) == content;
        };
        return WaitUntil(committed, 3 * kUpGoal, 20) < 0 ? -1 : NowSeconds() - t0;
    }

    double Down(int round) {
        const std::string name = "/down-" + std::to_string(round) + ".txt", content = Content("down", round);
        // Measured from the steady state: the daemon asleep in its longpoll.
        asleep_ += fake_.AwaitLongpolls(acct_.id, 1, 10000);
        const std::string local = user_.SyncFolder() + name;
        const double t0 = NowSeconds();
        if (!fake_.PutFile(acct_.id, name, content)) return -1;
        auto arrived = [&] { return skytest::ReadFile(local) == content; };
        return WaitUntil(arrived, 3 * kDownGoal, 10) < 0 ? -1 : NowSeconds() - t0;
    }

    // Between rounds: the daemon is through what the last round gave it.
    void Settle() {
        WaitUntil([&] { return user_.Status().Settled(); }, 30, 50);
    }
    int asleep() const { return asleep_; }
    void Stop() { StopAll(user_.DaemonPid()); }

private:
    const skytest::FakeService& fake_;
    const NasUser& user_;
    skytest::FakeAccount acct_;
    int asleep_ = 0;
};

void ReportWay(const std::string& way, std::vector<double> t, double goal) {
    const int missed = static_cast<int>(std::count(t.begin(), t.end(), -1.0));
    t.erase(std::remove(t.begin(), t.end(), -1.0), t.end());
    if (t.empty()) {
        printf("%s: no figure: the change never arrived within %.0f s\n", way.c_str(), 3 * goal);
        return;
    }
    const double median = Median(t), worst = *std::max_element(t.begin(), t.end());
    Report(way + ": median", median, "s");
    Report(way + ": worst", worst, "s");
    Report(way + ": goal", goal, "s");
    Report(way + ": worst / goal", worst / goal, "(goal <= 1.0)");
    if (missed) Report(way + ": changes that never arrived", missed, "");
}

int Run(int rounds) {
    ScratchDir dir("latency");
    std::unique_ptr<skytest::FakeService> fake = dir.ok() ? StartFake(dir.path()) : nullptr;
    if (!fake || !InstallSyncDaemon()) return 1;
    const NasUser user("alice");
    LatencyBench bench(*fake, user);
    const std::string failure = bench.Start();
    if (!failure.empty()) {
        printf("no figures: %s\n", failure.c_str());
        bench.Stop();
        return 1;
    }
    std::vector<double> up, down;
    for (int i = 0; i < rounds; ++i) {
        up.push_back(bench.Up(i));
        bench.Settle();
        down.push_back(bench.Down(i));
        bench.Settle();
    }
    bench.Stop();
    printf("%d rounds; the watch's quiet time %.0f s; the daemon was in its longpoll before %d of %d remote changes\n",
           rounds, kQuietSeconds, bench.asleep(), rounds);
    ReportWay("up, write to committed remote", up, kUpGoal);
    ReportWay("down, remote change to local", down, kDownGoal);
    return std::count(up.begin(), up.end(), -1.0) + std::count(down.begin(), down.end(), -1.0) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return SyncBenchMain(argc, argv, {"rounds", 3}, false, Run);
}
