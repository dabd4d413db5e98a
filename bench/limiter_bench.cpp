// Limiter accuracy and cost: one and four consumer threads draw from one
// limiter at 64 KiB/s, 1 MiB/s and 32 MiB/s for 10 s each, in chunks of
// 16 KiB as the transfer callbacks ask for them. The achieved rate is given
// as a ratio against the set rate, and the process CPU time against the
// wall time of the same run.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bandwidth_limiter.h"
#include "bench_util.h"

using namespace skybench;

namespace {

double CpuSeconds() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Result {
    double rateRatio, cpuShare;
};

Result Measure(double rate, int threads, double seconds) {
    BandwidthLimiter bl;  // fresh: no reserve built up beforehand
    bl.SetBandwidth(rate);
    std::atomic<bool> stop{false};
    std::atomic<long long> bytes{0};
    // Time of the latest grant: the rate is what was granted up to then,
    // not cut at an instant between two grants.
    std::atomic<double> last{0};
    const double cpu0 = CpuSeconds();
    const double t0 = NowSeconds();
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            while (!stop) {
                size_t n = bl.GetAvailableSize(1, 16384);
                if (stop) break;
                bytes += static_cast<long long>(n);
                last = NowSeconds();
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double cpu = CpuSeconds() - cpu0;
    const double wall = NowSeconds() - t0;
    stop = true;
    bl.SetBandwidth(0);
    for (std::thread& t : pool) t.join();
    // The first grant waits for its bytes like every other, so the bytes
    // up to the last grant were earned in exactly that time.
    return {bytes / (last - t0) / rate, cpu / wall};
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 10;
    const double rates[] = {64 * 1024, 1 << 20, 32 << 20};
    const char* names[] = {"64 KiB/s", "1 MiB/s", "32 MiB/s"};
    printf("Bandwidth limiter, %.0f s per run, chunks of 16 KiB\n", seconds);
    int misses = 0;
    for (int threads : {1, 4}) {
        for (int i = 0; i < 3; ++i) {
            Result r = Measure(rates[i], threads, seconds);
            std::string label = std::string(names[i]) + ", " + std::to_string(threads) + " thread(s)";
            Report(label + ": achieved / set rate", r.rateRatio, "x (goal 0.97-1.03)");
            Report(label + ": CPU / wall time", r.cpuShare * 100, "% (goal < 2)");
            misses += r.rateRatio < 0.97 || r.rateRatio > 1.03 || r.cpuShare >= 0.02;
        }
    }
    return misses ? 1 : 0;
}
