// One bandwidth budget for the NAS: four users' real daemons upload at once
// under a budget of 4 MiB/s with own limits of 2 MiB/s each, measured on the
// wire at the fake of the service. Against the same four without the
// budget service, as every NAS runs them today (each daemon at its own
// limit), in the same run.
//
// Figures: the total of every 10 s window against the budget (goal within
// 5 %), Jain's fairness index while all four transfer (goal >= 0.95), how
// long a share freed by a daemon going idle takes to reach the others (goal
// <= 1 s), and the budget messages each daemon sent a second (goal <= 10).
//
//   budget_bench [--seconds N | --quick]     (a run of 30 s by default; --quick 12 s)
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "budget_peers.h"
#include "fake_bench.h"
#include "harness.h"
#include "sync_bench.h"
#include "sync_fixture.h"

using namespace skybench;

namespace {

const double kMiB = 1024.0 * 1024.0;
const long long kBudgetKib = 4096;
const long long kOwnKib = 2048;
const double kBudget = kBudgetKib * 1024.0;
const char* const kUsers[] = {"alice", "bob", "carol", "dave"};

// The fake's clock: the time of day.
double NowEpoch() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Each account's upload bytes on the wire, in 10 ms slots.
struct Wire {
    std::map<std::string, std::vector<std::pair<double, double>>> byAccount;  // (slot end, bytes)

    double Bytes(const std::string& account, double t0, double t1) const {
        auto it = byAccount.find(account);
        double n = 0;
        if (it == byAccount.end()) return 0;
        for (const auto& s : it->second)
            if (s.first > t0 && s.first <= t1) n += s.second;
        return n;
    }
    double Total(double t0, double t1) const {
        double n = 0;
        for (const auto& kv : byAccount) n += Bytes(kv.first, t0, t1);
        return n;
    }
    double First(const std::string& a) const { return byAccount.at(a).front().first - 0.01; }
    double Last(const std::string& a) const { return byAccount.at(a).back().first; }
};

Wire ReadWire(const skytest::FakeService& fake, double since) {
    Wire w;
    for (const skytest::FakeService::WireSample& s : fake.Wire(since))
        if (s.direction == "up") w.byAccount[s.account].emplace_back(s.time, static_cast<double>(s.bytes));
    return w;
}

struct User {
    std::unique_ptr<NasUser> nas;
    skytest::FakeAccount account;
};

// One file per user in its sync folder, then startall; true once every
// account holds its file (within `limit` seconds).
bool Transfer(const skytest::FakeService& fake, std::vector<User>& users, const std::vector<double>& sizes,
              const std::string& tag, double limit) {
    for (size_t i = 0; i < users.size(); ++i) {
        const std::string path = users[i].nas->SyncFolder() + "/" + tag + ".bin";
        skytest::WriteAs(path, std::string(static_cast<size_t>(sizes[i]), static_cast<char>('a' + i)), 0644,
                         users[i].nas->name());
        skytest::Age(path);
    }
    if (!StartAll()) return false;
    const double took = WaitUntil(
        [&] {
            for (size_t i = 0; i < users.size(); ++i)
                if (fake.Content(users[i].account.id, "/" + tag + ".bin").size() != static_cast<size_t>(sizes[i]))
                    return false;
            return true;
        },
        limit, 200);
    for (const User& u : users) StopAll(u.nas->DaemonPid());
    return took >= 0;
}

double Jain(const std::vector<double>& x) {
    double sum = 0, squares = 0;
    for (double v : x) {
        sum += v;
        squares += v * v;
    }
    return squares > 0 ? sum * sum / (static_cast<double>(x.size()) * squares) : 0;
}

// Demands per second of each daemon, from the service's lines
// "uid N: M demands in S s".
std::vector<double> MessageRates(const std::string& log) {
    std::vector<double> out;
    for (const std::string& line : skytest::Lines(log)) {
        unsigned uid;
        unsigned long long n;
        double s;
        if (sscanf(line.c_str(), "uid %u: %llu demands in %lf s", &uid, &n, &s) == 3 && s > 1) out.push_back(n / s);
    }
    return out;
}

int Run(int seconds) {
    ScratchDir dir("budget");
    std::unique_ptr<skytest::FakeService> fake = dir.ok() ? StartFake(dir.path()) : nullptr;
    if (!fake || !InstallSyncDaemon()) return 1;
    std::vector<User> users;
    for (const char* name : kUsers) {
        User u{std::make_unique<NasUser>(name), BigAccount(*fake)};
        skytest::SyncSettings s;
        s.upload_limit = kOwnKib;
        if (!u.nas->LogIn(u.account.accessToken, skytest::SettingJson(s, name))) return 1;
        users.push_back(std::move(u));
    }
    const double T = seconds;
    printf("four users upload at once, own limits %lld KiB/s each, budget %lld KiB/s, a run of %.0f s\n", kOwnKib,
           kBudgetKib, T);
    fflush(stdout);

    // Today: each daemon at its own limit, for a third of the run.
    const double peerSince = NowEpoch();
    if (!Transfer(*fake, users, std::vector<double>(4, kOwnKib * 1024.0 * T / 3), "own", T * 3)) {
        fprintf(stderr, "the uploads without a budget did not finish\n");
        return 1;
    }
    const Wire peer = ReadWire(*fake, peerSince);
    double peerFrom = 0, peerTo = 1e18;
    for (const User& u : users) {
        peerFrom = std::max(peerFrom, peer.First(u.account.id));
        peerTo = std::min(peerTo, peer.Last(u.account.id));
    }
    const double peerTotal = peer.Total(peerFrom, peerTo) / (peerTo - peerFrom);

    // With the budget: dave's file lasts half the run at a quarter of the
    // budget, the others' the whole run (a quarter, then a third).
    skytest::WriteBudget(kBudgetKib, 0);
    skytest::BudgetService service;
    std::vector<double> sizes(3, kBudget * T * 7 / 24);
    sizes.push_back(kBudget * T / 8);
    const double since = NowEpoch();
    if (!Transfer(*fake, users, sizes, "budget", T * 3)) {
        fprintf(stderr, "the uploads under the budget did not finish\n");
        return 1;
    }
    service.Stop();
    const Wire w = ReadWire(*fake, since);
    const std::string dave = users[3].account.id;
    double from = 0, to = 1e18;
    for (const User& u : users) from = std::max(from, w.First(u.account.id));
    for (size_t i = 0; i < 3; ++i) to = std::min(to, w.Last(users[i].account.id));
    const double daveEnd = w.Last(dave);

    // Every window of 10 s while all transfer (or the one window there is).
    const double window = std::min(10.0, to - from);
    double most = 0, least = 1e18;
    for (double t = from; t + window <= to + 1e-9; t += 0.1) {
        const double rate = w.Total(t, t + window) / window;
        most = std::max(most, rate);
        least = std::min(least, rate);
    }
    std::vector<double> shares;
    for (const User& u : users) shares.push_back(w.Bytes(u.account.id, from + 1, daveEnd - 0.5));
    // The freed share: from dave's last byte to the end of the first quarter
    // second in which the others together move at 95 % of the budget.
    const double kQuarter = 0.25;
    double reached = -1;
    for (double t = daveEnd; t + kQuarter <= to; t += 0.01)
        if (w.Total(t, t + kQuarter) - w.Bytes(dave, t, t + kQuarter) >= 0.95 * kBudget * kQuarter) {
            reached = t + kQuarter - daveEnd;
            break;
        }
    const std::vector<double> messages = MessageRates(service.Log());

    Report("without the budget service: total / budget", peerTotal / kBudget, "x (each daemon at its own limit)");
    Report("with it: every 10 s window's total / budget, highest", most / kBudget, "x (goal <= 1.05)");
    Report("with it: every 10 s window's total / budget, lowest", least / kBudget, "x (goal >= 0.95)");
    Report("with it: Jain's index while all four transfer", Jain(shares), "(goal >= 0.95)");
    Report("with it: a freed share reaches the others in", reached, "s (goal <= 1)");
    double worst = 0;
    for (double m : messages) worst = std::max(worst, m);
    Report("with it: budget messages per daemon, most", worst, "per second (goal <= 10)");
    const bool ok = most <= 1.05 * kBudget && least >= 0.95 * kBudget && Jain(shares) >= 0.95 && reached >= 0 &&
                    reached <= 1 && messages.size() == 4 && worst <= 10;
    printf("%s\n", ok ? "all goals met" : "a goal is missed");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return SyncBenchMain(argc, argv, {"seconds", 30, 12}, false, Run); }
