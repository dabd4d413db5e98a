#include "bench_util.h"

#include "harness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

void Report(const std::string& name, double value, const std::string& unit) {
    printf("%-48s %12.3f %s\n", name.c_str(), value, unit.c_str());
    fflush(stdout);
}

}  // namespace skybench
