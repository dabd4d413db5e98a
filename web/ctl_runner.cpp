/*
 * Runs a program without a shell, feeds its standard input, collects its standard output and waits
 * for it, all under one deadline. The arguments are made ready before the fork, the child only
 * rewires descriptors and signals before exec, and the parent serves both pipes from one poll
 * loop. The exit status is filled in only for a normal exit with output within the limit.
 */
#include "ctl_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "child_wait.h"
#include "sys_result.h"

namespace sky::web {

namespace {

constexpr size_t kOutputLimit = 1u << 20;

long long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Between fork and exec: system calls only.
[[noreturn]] void Child(int in, int out, const char* path, char* const* argv, char* const* envp) {
    setsid();
    sigset_t none;
    sigemptyset(&none);
    // A blocked mask and ignored signals both survive exec, so the program would otherwise inherit
    // this process's choices.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    int null = open("/dev/null", O_WRONLY);
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || null < 0 || dup2(null, 2) < 0) _exit(127);
    // The copies made by dup2 lack close-on-exec and stay as 0, 1 and 2; everything from 3 up is
    // closed.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    execve(path, argv, envp);
    _exit(127);
}

// Feeds the input and collects the output at once, so neither pipe can
// fill up and hold both sides.
bool Exchange(int in, int out, const std::string& input, std::string& output, long long deadline) {
    size_t sent = 0;
    if (input.empty()) {
        // Closing at once gives the program end of file instead of a wait for input.
        close(in);
        in = -1;
    }
    while (out >= 0) {
        pollfd fds[2] = {{out, POLLIN, 0}, {in, POLLOUT, 0}};
        long long left = deadline - NowMs();
        if (left <= 0) break;
        if (poll(fds, in >= 0 ? 2 : 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
        if (in >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(in, input.data() + sent, input.size() - sent);
            if (n > 0) sent += static_cast<size_t>(n);
            // A program that stops reading its input is no failure: the rest is given up as if
            // sent, and its output is still collected.
            if (n < 0 && errno != EINTR && errno != EAGAIN) sent = input.size();
            if (sent == input.size()) {
                close(in);
                in = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[8192];
            ssize_t n = read(out, buf, sizeof buf);
            // End of file comes once the last holder of the write end has closed it.
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
            if (n > 0) output.append(buf, static_cast<size_t>(n));
            if (output.size() > kOutputLimit) break;
        }
    }
    if (in >= 0) close(in);
    // False only for too much output. Running out of time also returns true, and the caller then
    // goes by the wait's result.
    return output.size() <= kOutputLimit;
}

}  // namespace

CtlRun Run_Program(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                   int iLimitMs) {
    CtlRun result;
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These point into words, which must not change or go away before the fork.
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    std::string env0 = "PATH=/usr/sbin:/usr/bin:/sbin:/bin", env1 = "LANG=C";
    char* envp[] = {&env0[0], &env1[0], nullptr};

    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0) return result;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return result;
    }
    // One limit for exchange and wait together: of 5000 ms, an exchange of 4800 leaves 200 for the
    // wait.
    const long long deadline = NowMs() + iLimitMs;
    pid_t pid = fork();
    if (pid == 0) Child(inPipe[0], outPipe[1], program.c_str(), argv.data(), envp);
    close(inPipe[0]);
    // While the parent held this write end, reading the output could never reach end of file.
    close(outPipe[1]);
    UniqueFd out(outPipe[0]);
    if (pid < 0) {
        close(inPipe[1]);
        return result;
    }
    // A blocking write of a long input could stall here while the program stalls on its own full
    // output pipe.
    fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    bool whole = Exchange(inPipe[1], out.get(), input, result.out, deadline);
    // Closed before the wait, so a program still writing gets an error instead of blocking on a
    // pipe nobody reads.
    out.reset();
    long long left = deadline - NowMs();
    int status = Wait_Child_Within(pid, static_cast<int>(left > 0 ? left : 1));
    if (whole && status >= 0 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (!whole) result.out.clear();
    return result;
}

}  // namespace sky::web
