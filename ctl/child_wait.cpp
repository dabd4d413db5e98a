#include "child_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "sys_result.h"

namespace {

long long NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Sleeps until the child may have ended or `ms` have passed: a pidfd turns
// readable when the child exits; without one, short naps.
void AwaitExit(int pidfd, long long ms) {
    if (pidfd >= 0) {
        struct pollfd p = {pidfd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(ms));
        return;
    }
    long long nap = ms < 10 ? ms : 10;
    struct timespec ts = {0, static_cast<long>(nap) * 1000000L};
    nanosleep(&ts, nullptr);
}

// The child leads its own process group: what it started goes with it.
int KillAndReap(pid_t pid) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    int status = 0;
    sky::RetryEintr([&] { return waitpid(pid, &status, 0); });
    return -ETIMEDOUT;
}

}  // namespace

int Wait_Child_Within(pid_t pid, int iLimitMs) {
    sky::UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    const long long deadline = NowMs() + iLimitMs;
    for (;;) {
        int status = 0;
        pid_t got = sky::RetryEintr([&] { return waitpid(pid, &status, WNOHANG); });
        if (got == pid) return status;
        if (got < 0) return sky::ErrnoResult();
        long long left = deadline - NowMs();
        if (left <= 0) return KillAndReap(pid);
        AwaitExit(pidfd.get(), left);
    }
}
