// Whole-process cost of the controller's quick sub-commands, against
// /bin/true, and the time for many concurrent enables.
#include <thread>

#include "bench_util.h"
#include "harness.h"

using namespace skybench;

int main() {
    if (!skybench::InSandboxOrSay()) return 2;
    const std::string ctl = skytest::CtlPath();
    RunQuiet({ctl, "enable", "alice"});
    const int kRounds = 300;
    std::vector<double> tCtl, tTrue;
    // Interleaved, so that both see the same machine load.
    for (int i = 0; i < kRounds; ++i) {
        tCtl.push_back(TimeRuns(1, [&] { RunQuiet({ctl, "check_enable", "alice"}); })[0]);
        tTrue.push_back(TimeRuns(1, [&] { RunQuiet({"/bin/true"}); })[0]);
    }
    double mCtl = Median(tCtl), mTrue = Median(tTrue);
    Report("skyloft_ctl check_enable alice (median)", mCtl * 1e3, "ms");
    Report("/bin/true (median)", mTrue * 1e3, "ms");
    Report("ratio check_enable / true", mCtl / mTrue, "x (goal <= 3)");

    const int kUsers = 64;
    std::vector<double> rounds;
    for (int round = 0; round < 7; ++round) {
        RunQuiet({ctl, "disable", "alice"});
        double t0 = NowSeconds();
        std::vector<std::thread> threads;
        for (int i = 0; i < kUsers; ++i)
            threads.emplace_back([&, i] { RunQuiet({ctl, "enable", "user" + std::to_string(i)}); });
        for (std::thread& t : threads) t.join();
        rounds.push_back(NowSeconds() - t0);
        for (int i = 0; i < kUsers; ++i) RunQuiet({ctl, "disable", "user" + std::to_string(i)});
    }
    double m64 = Median(rounds);
    Report("64 concurrent enables (median wall time)", m64 * 1e3, "ms");
    Report("per enable", m64 * 1e3 / kUsers, "ms");
    Report("64 enables / 64 sequential /bin/true", m64 / (mTrue * kUsers), "x");
    return 0;
}
