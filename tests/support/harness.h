// Helpers for tests that run real programs, usually inside the sandbox.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace skytest {

struct ProcResult {
    int status = -1;  // exit status 0-255, or 128 + signal number
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string input;              // standard input
    std::vector<std::string> env;   // "NAME=value"; empty: inherit
    uid_t uid = static_cast<uid_t>(-1);  // run as this user (with its gid)
    int timeoutMs = 60000;          // killed (SIGKILL) after this
};

// Runs a program by absolute path, without a shell, and waits for it.
ProcResult Run(const std::vector<std::string>& argv, const RunOptions& opt = {});
// Runs the built skyloft_ctl with these operands (argv[0] is its path).
ProcResult RunCtl(const std::vector<std::string>& args, const RunOptions& opt = {});
std::string CtlPath();

// Inside the test sandbox (tests that touch /home or the application
// directory refuse to run elsewhere).
bool InSandbox();
#define SKYTEST_REQUIRE_SANDBOX() \
    do { if (!::skytest::InSandbox()) GTEST_FAIL() << "must run inside tests/sandbox/sandbox.sh"; } while (0)

std::string AppDir();        // the application directory
std::string UserListPath();  // etc/userlist.json in it
std::string SourceDir();
std::string BinaryDir();

uid_t Uid(const std::string& user);
gid_t Gid(const std::string& user);

std::string ReadFile(const std::string& path);  // "" when missing
bool Exists(const std::string& path);
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
// A fresh empty directory under $TMPDIR.
std::string TempDir();

// Bytes the kernel still holds, unread, for this process's inotify
// descriptors.
int PendingInotifyBytes();

// The process exists and is not a zombie.
bool Running(pid_t pid);
// utime + stime of the whole process, in clock ticks; -1 when it is gone.
long CpuTicks(pid_t pid);
// The "Uid:" or "Gid:" line of /proc/PID/status: real, effective, saved, fs.
std::string IdsLine(pid_t pid, const std::string& which);
// SIGTERM to a child of this process, then reaps it: its exit status, or
// 128 + the signal that ended it.
int StopChild(pid_t pid);
// Waits up to 30 s until `connect` gives a connection (closed at once);
// throws `what` with the log at `logPath` when the child `pid` exits first
// or the time runs out.
void WaitListening(pid_t pid, const std::function<int()>& connect, const std::string& what,
                   const std::string& logPath);

// Deterministic bytes that differ at every offset worth checking.
std::string Noise(size_t size);

// Lines of text; the last one without a newline is kept.
std::vector<std::string> Lines(const std::string& text);
// The diagnostic lines with their "[unit:line]->\t" prefix removed.
std::vector<std::string> DiagMessages(const std::string& err);

}  // namespace skytest
