#include "bench_util.h"

#include "harness.h"
#include "sys_result.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace skybench {

bool InSandboxOrSay() {
    if (skytest::InSandbox()) return true;
    fprintf(stderr, "run inside tests/sandbox/sandbox.sh\n");
    return false;
}

void SilenceDiagnostics() {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    dup2(null, 2);
    close(null);
}

double NowSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<double> TimeRuns(int rounds, const std::function<void()>& f) {
    std::vector<double> out;
    for (int i = 0; i < rounds; ++i) {
        double t0 = NowSeconds();
        f();
        out.push_back(NowSeconds() - t0);
    }
    return out;
}

bool RunQuiet(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

namespace {

long CurrentRssKb() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

Sample InChild(const std::function<long long()>& work) {
    int fds[2];
    Sample s;
    if (pipe(fds) != 0) return s;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        SilenceDiagnostics();
        Sample r;
        long base = CurrentRssKb();
        double t0 = NowSeconds();
        r.rc = work();
        r.dSeconds = NowSeconds() - t0;
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        r.iPeakGrowthKb = ru.ru_maxrss - base;
        _exit(write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r) ? 0 : 4);
    }
    close(fds[1]);
    if (pid > 0) {
        if (read(fds[0], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) s = Sample();
        waitpid(pid, nullptr, 0);
    }
    close(fds[0]);
    return s;
}

namespace {

bool WriteIncompressible(const std::string& path, size_t iSize) {
    sky::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) return false;
    std::vector<uint64_t> block(1 << 17);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t done = 0; done < iSize; done += block.size() * 8) {
        for (uint64_t& w : block) {  // xorshift: nothing a compressor could use
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        if (sky::WriteAll(fd.get(), block.data(), block.size() * 8) != 0) return false;
    }
    return true;
}

}  // namespace

ScratchFile::ScratchFile(const std::string& name, size_t iSize) : path_(skytest::TempDir() + "/" + name) {
    bOk_ = WriteIncompressible(path_, iSize);
}

ScratchFile::~ScratchFile() { unlink(path_.c_str()); }

double OpensslSpeed(const std::string& digest, size_t iBytes, int iSeconds) {
    skytest::ProcResult r = skytest::Run({"/usr/bin/openssl", "speed", "-mr", "-evp", digest, "-bytes",
                                          std::to_string(iBytes), "-seconds", std::to_string(iSeconds)});
    // The machine-readable answer: "+F:N:DIGEST:BYTES_PER_SECOND".
    size_t at = r.out.find("+F:");
    if (r.status != 0 || at == std::string::npos) return 0;
    size_t colon = r.out.rfind(':', r.out.find('\n', at));
    return colon == std::string::npos ? 0 : atof(r.out.c_str() + colon + 1);
}

void Report(const std::string& name, double value, const std::string& unit) {
    printf("%-48s %12.3f %s\n", name.c_str(), value, unit.c_str());
    fflush(stdout);
}

}  // namespace skybench
