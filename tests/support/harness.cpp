/*
 * Runs programs with their standard streams on pipes, watches and stops processes through signals
 * and /proc, and supplies the file, user and text helpers the tests build on. Run forks, ExecChild
 * turns the child into the requested program, and Pump moves bytes in the parent until both output
 * pipes close or the deadline passes; Run then reaps the child and fills the ProcResult. RunCtl
 * builds on Run, while Running and CpuTicks both rest on the parsing in StatFields.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "skyloft_config.h"
#include "sys_handles.h"
#include "sys_result.h"

namespace skytest {

namespace {

// Owns both ends of a pipe: fd[0] reads, fd[1] writes. An end set to -1 is closed already, so
// CloseEnd may be repeated and the destructor closes only what is left.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        // Close-on-exec leaves the program with just the copies dup2 makes on 0, 1 and 2. If it
        // inherited the write end of its own stdin, it would never see end of file there.
        if (pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    void CloseEnd(int i) {
        if (fd[i] >= 0) close(fd[i]);
        fd[i] = -1;
    }
};

[[noreturn]] void ExecChild(const std::vector<std::string>& argv, const RunOptions& opt, Pipe& in, Pipe& out,
                            Pipe& err) {
    dup2(in.fd[0], 0);
    dup2(out.fd[1], 1);
    dup2(err.fd[1], 2);
    if (opt.uid != static_cast<uid_t>(-1)) {
        struct passwd* pw = getpwuid(opt.uid);
        gid_t gid = pw ? pw->pw_gid : opt.uid;
        // Groups and gid go first, because after setuid to an ordinary user the process may no
        // longer change them. Status 126 tells this failure from the 127 of a failed exec.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(opt.uid) != 0) _exit(126);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (opt.env.empty()) {
        execv(args[0], args.data());
    } else {
        std::vector<char*> env;
        for (const std::string& e : opt.env) env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
        execve(args[0], args.data(), env.data());
    }
    // Reached only when exec fails. _exit skips the exit handlers and stdio buffers that the fork
    // copied from the test process.
    _exit(127);
}

// Feeds stdin and drains stdout/stderr until both close or time runs out.
bool Pump(pid_t pid, const RunOptions& opt, Pipe& in, Pipe& out, Pipe& err, ProcResult& r) {
    size_t written = 0;
    // Without input the write end closes at once, so a program that reads stdin gets end of file
    // instead of waiting.
    if (opt.input.empty()) in.CloseEnd(1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opt.timeoutMs);
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        // poll skips negative descriptors and reports no events for them, so closed ends can keep
        // their slots and the indexes stay fixed.
        struct pollfd p[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
        // Worked out anew each round, so the limit covers the whole run and not each wait for
        // output.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count());
        if (left <= 0) return false;
        if (poll(p, 3, left) < 0 && errno != EINTR) return false;
        char buf[65536];
        Pipe* pipes[2] = {&out, &err};
        std::string* sinks[2] = {&r.out, &r.err};
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(pipes[i]->fd[0], buf, sizeof buf);
            // A hang-up can arrive while data is still buffered, so reading goes on until read
            // returns 0; only then, or on an error other than EINTR, is the end closed.
            if (n > 0) sinks[i]->append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR) pipes[i]->CloseEnd(0);
        }
        if (p[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
            ssize_t n = write(in.fd[1], opt.input.data() + written, opt.input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // A write error, such as EPIPE from a program that closed its stdin, drops the rest of
            // the input; its output is still collected.
            if (n < 0 || written == opt.input.size()) in.CloseEnd(1);
        }
    }
    (void)pid;
    return true;
}

}  // namespace

ProcResult Run(const std::vector<std::string>& argv, const RunOptions& opt) {
    ProcResult r;
    if (argv.empty()) return r;
    Pipe in, out, err;
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) ExecChild(argv, opt, in, out, err);
    // The parent gives up its copies of the child's ends. While it held a write end of out or err,
    // read would never report end of file and Pump would run to the deadline.
    in.CloseEnd(0);
    out.CloseEnd(1);
    err.CloseEnd(1);
    // Turns a write to a program that has stopped reading into an EPIPE error that Pump handles,
    // where the signal would end the test process. The setting stays in force for the whole
    // process.
    signal(SIGPIPE, SIG_IGN);
    bool finished = Pump(pid, opt, in, out, err, r);
    // Must come before waitpid, which has no time limit. The result is then normally 128 + 9 =
    // 137, with the output gathered so far kept.
    if (!finished) kill(pid, SIGKILL);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (!finished) r.err += "\n[harness] killed after time-out\n";
    return r;
}

std::string CtlPath() { return SKYTEST_CTL_PATH; }

ProcResult RunCtl(const std::vector<std::string>& args, const RunOptions& opt) {
    std::vector<std::string> argv{CtlPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcResult r = Run(argv, opt);
    // A sanitizer report fails the test whatever else it checks.
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        if (r.err.find(mark) != std::string::npos) ADD_FAILURE() << "sanitizer report from skyloft_ctl:\n" << r.err;
    return r;
}

bool InSandbox() {
    const char* v = getenv("SKYLOFT_SANDBOX");
    return v && strcmp(v, "1") == 0 && getenv("SANDBOX_DIR") != nullptr;
}

std::string AppDir() { return SKYLOFT_APP_DIR; }
std::string UserListPath() { return SKYLOFT_USERLIST_PATH; }
std::string SourceDir() { return SKYTEST_SOURCE_DIR; }
std::string BinaryDir() { return SKYTEST_BINARY_DIR; }

uid_t Uid(const std::string& user) {
    struct passwd* pw = getpwnam(user.c_str());
    if (!pw) throw std::runtime_error("no such user: " + user);
    return pw->pw_uid;
}

gid_t Gid(const std::string& user) {
    struct passwd* pw = getpwnam(user.c_str());
    if (!pw) throw std::runtime_error("no such user: " + user);
    return pw->pw_gid;
}

// A file that cannot be opened gives the same "" as an empty one; StatFields relies on this for
// processes that are gone.
std::string ReadFile(const std::string& path) {
    sky::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string s;
    if (fd.valid()) sky::ReadAll(fd.get(), 1u << 30, s);
    return s;
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
    sky::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd.valid()) throw std::runtime_error("cannot write " + path + ": " + strerror(errno));
    if (sky::WriteAll(fd.get(), content.data(), content.size()) != 0) throw std::runtime_error("write " + path);
    // The mode given to open is cut by the umask and ignored for a file that already exists;
    // fchmod sets it exactly in both cases.
    fchmod(fd.get(), mode);
}

std::string TempDir() {
    // A unique name of its own: folders of earlier runs stay behind, and
    // process ids come round again.
    const char* base = getenv("TMPDIR");
    std::string dir = std::string(base ? base : "/tmp") + "/t" + std::to_string(getpid()) + ".XXXXXX";
    // mkdtemp makes the folder with mode 0700; 0755 lets programs started under another uid enter
    // it.
    if (!mkdtemp(&dir[0]) || chmod(dir.c_str(), 0755) != 0) throw std::runtime_error("mkdtemp " + dir);
    return dir;
}

int PendingInotifyBytes() {
    int iTotal = 0;
    sky::UniqueDir d(opendir("/proc/self/fd"));
    if (!d) return 0;
    while (struct dirent* e = readdir(d.get())) {
        char szLink[64] = "";
        std::string path = std::string("/proc/self/fd/") + e->d_name;
        // readlink adds no terminator; the zeroed buffer and the size less one keep szLink a valid
        // string.
        if (readlink(path.c_str(), szLink, sizeof szLink - 1) <= 0 || strcmp(szLink, "anon_inode:inotify") != 0)
            continue;
        int n = 0;
        if (ioctl(atoi(e->d_name), FIONREAD, &n) == 0) iTotal += n;
    }
    return iTotal;
}

namespace {

// The fields of /proc/PID/stat after the command's closing parenthesis (the
// state first); empty when the process is gone.
std::vector<std::string> StatFields(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name may itself hold spaces and parentheses, so the last one counts: "7 (a) b) S
    // 1" gives "S" and "1". Starting at close + 2 skips the parenthesis and the space.
    size_t close = stat.rfind(')');
    std::vector<std::string> f;
    if (close == std::string::npos) return f;
    for (size_t i = close + 2, j; i < stat.size(); i = j + 1) {
        j = stat.find(' ', i);
        if (j == std::string::npos) j = stat.size();
        f.push_back(stat.substr(i, j - i));
    }
    return f;
}

}  // namespace

bool Running(pid_t pid) {
    std::vector<std::string> f = StatFields(pid);
    return !f.empty() && f[0] != "Z";
}

long CpuTicks(pid_t pid) {
    std::vector<std::string> f = StatFields(pid);
    // The state is field 3 of the stat line and f[0] here, so fields 14 and 15, utime and stime,
    // are f[11] and f[12].
    return f.size() > 12 ? std::stol(f[11]) + std::stol(f[12]) : -1;
}

std::string IdsLine(pid_t pid, const std::string& which) {
    for (const std::string& l : Lines(ReadFile("/proc/" + std::to_string(pid) + "/status")))
        if (l.compare(0, which.size(), which) == 0) return l;
    return "";
}

// The wait has no limit, so the child must be one that ends on SIGTERM.
int StopChild(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void WaitListening(pid_t pid, const std::function<int()>& connect, const std::string& what,
                   const std::string& logPath) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        sky::UniqueFd probe(connect());
        if (probe.valid()) return;
        // When the child has ended, this waitpid also reaps it, so a caller that catches the
        // exception must not wait for the pid again.
        if (std::chrono::steady_clock::now() > deadline || waitpid(pid, nullptr, WNOHANG) == pid)
            throw std::runtime_error(what + ": " + ReadFile(logPath));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string Noise(size_t size) {
    std::string s(size, '\0');
    // The fixed start value makes every call repeat the same sequence, so a shorter result is a
    // prefix of a longer one. It must not be 0, since shifts and xors would then yield zeros for
    // ever.
    uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// Empty lines in the middle are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find('\n', i);
        if (j == std::string::npos) j = text.size();
        out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::vector<std::string> DiagMessages(const std::string& err) {
    std::vector<std::string> out;
    for (const std::string& line : Lines(err)) {
        size_t at = line.find("]->\t");
        // The marker is four characters long, so "[u:7]->\tbad" has it at 4 and the message starts
        // at 8. Lines without the prefix pass through unchanged.
        out.push_back(line[0] == '[' && at != std::string::npos ? line.substr(at + 4) : line);
    }
    return out;
}

}  // namespace skytest
