// The rate limits measured where they matter: when the bytes crossed the
// wire at the fake of the service, over every window of four seconds from a
// transfer's first byte, while other work keeps every core busy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "budget_peers.h"
#include "fake_service.h"
#include "harness.h"
#include "sync_fixture.h"

using namespace skytest;
using namespace std::chrono_literals;

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// Bytes per second of a direction's wire samples in (t0, t1].
double RateBetween(const std::vector<FakeService::WireSample>& wire, const std::string& direction, double t0,
                   double t1) {
    double bytes = 0;
    for (const FakeService::WireSample& s : wire)
        if (s.direction == direction && s.time > t0 && s.time <= t1) bytes += static_cast<double>(s.bytes);
    return bytes / (t1 - t0);
}

// A process spinning on each core for as long as this lives.
class BusyCores {
public:
    BusyCores() {
        for (long i = sysconf(_SC_NPROCESSORS_ONLN); i > 0; --i) {
            pid_t pid = fork();
            if (pid == 0)
                for (volatile unsigned long n = 0;; n = n + 1) {
                }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyCores() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> pids_;
};

struct Windows {
    double seconds = 0;  // from the first byte to the last
    double most = 0;     // the most and the least bytes per second of any
    double least = 0;    // window of kWindow seconds in between
};

const double kWindow = 4;

// The wire's bytes of one direction, window by window.
Windows Measure(const std::vector<FakeService::WireSample>& wire, const std::string& direction) {
    std::vector<std::pair<double, double>> at;  // (slot's end, bytes)
    for (const FakeService::WireSample& s : wire)
        if (s.direction == direction) at.emplace_back(s.time, static_cast<double>(s.bytes));
    Windows w;
    if (at.empty()) return w;
    const double first = at.front().first - 0.01;  // the first slot's start
    w.seconds = at.back().first - first;
    w.least = 1e18;
    // At least one window, from the first byte, however short the transfer.
    const double lastFrom = std::max(first, at.back().first - kWindow);
    for (double from = first; from <= lastFrom + 1e-9; from += 0.05) {
        double bytes = 0;
        for (const auto& a : at)
            if (a.first > from + 1e-9 && a.first <= from + kWindow + 1e-9) bytes += a.second;
        w.most = std::max(w.most, bytes / kWindow);
        w.least = std::min(w.least, bytes / kWindow);
    }
    return w;
}

class Limits : public SyncFixture {};

}  // namespace

TEST_F(Limits, RatesHoldOnTheWireFromTheFirstByteWhileTheMachineIsLoaded) {
    const long long kKib = 1024;
    const double kRate = kKib * 1024.0;
    const size_t kMiB = 1 << 20;
    struct Case {
        const char* what;
        bool up;
        std::vector<size_t> sizes;
    };
    const Case cases[] = {
        {"a file in one request", true, {4 * kMiB}},
        {"a file in a session of fragments", true, {14 * kMiB}},
        {"several files at once", true, {3 * kMiB, 3 * kMiB, 3 * kMiB}},
        {"a download", false, {5 * kMiB}},
        {"several downloads at once", false, {3 * kMiB, 3 * kMiB}},
    };
    Configure(kKib, kKib);
    Start();
    BusyCores busy;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Idle first: long enough for any burst to build up.
        std::this_thread::sleep_for(2500ms);
        const double since = Now();
        std::vector<std::pair<std::string, std::string>> files;  // (path, content)
        for (size_t size : c.sizes) {
            ++n;
            files.emplace_back("/limit" + std::to_string(n) + ".bin", std::string(size, static_cast<char>('a' + n % 26)));
            if (c.up) WriteLocal(files.back().first, files.back().second);
            else fake_.PutFile(account_.id, files.back().first, files.back().second);
        }
        if (c.up) Rescan();
        const bool done = WaitFor(
            [&] {
                for (const auto& f : files)
                    if (c.up ? !RemoteHas(f.first, f.second) : ReadFile(kRoot + f.first) != f.second) return false;
                return true;
            },
            60000ms);
        ASSERT_TRUE(done) << ReadFile(kLog);
        const Windows w = Measure(fake_.Wire(since), c.up ? "up" : "down");
        double total = 0;
        for (size_t s : c.sizes) total += static_cast<double>(s);
        EXPECT_GE(w.seconds, total / kRate * 0.9) << "from the first byte to the last";
        EXPECT_LE(w.most, kRate * 1.1) << "the fastest window of " << kWindow << " s";
        EXPECT_GE(w.least, kRate * 0.9) << "the slowest window of " << kWindow << " s";
    }
}

// The NAS's budget holds a daemon that has no limit of its own, and a new
// budget written while it transfers takes effect within a second.
TEST_F(Limits, TheNasBudgetHoldsADaemonAndANewOneTakesEffectWithinASecond) {
    const double kKiB = 1024;
    WriteBudget(1024, 0);
    BudgetService service;
    Configure(0, 0);
    Start();
    const std::string content(12 << 20, 'b');
    const double since = Now();
    WriteLocal("/budget.bin", content);
    Rescan();
    double first = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            std::vector<FakeService::WireSample> w = fake_.Wire(since);
            if (!w.empty()) first = w.front().time - 0.01;
            return !w.empty();
        },
        20000ms));
    std::this_thread::sleep_for(4s);
    const double changed = Now();
    WriteBudget(2048, 0);
    ASSERT_TRUE(WaitFor([&] { return RemoteHas("/budget.bin", content); }, 60000ms)) << ReadFile(kLog);
    const std::vector<FakeService::WireSample> wire = fake_.Wire(since);
    const double last = wire.back().time;
    ASSERT_GT(last, changed + 2) << "the upload ended too soon to tell";
    EXPECT_NEAR(RateBetween(wire, "up", first, changed), 1024 * kKiB, 1024 * kKiB * 0.1);
    EXPECT_NEAR(RateBetween(wire, "up", changed + 1, last), 2048 * kKiB, 2048 * kKiB * 0.1);
    EXPECT_EQ(service.Stop(), 0) << service.Log();
}
