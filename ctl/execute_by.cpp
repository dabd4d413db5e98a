#include "execute_by.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "child_wait.h"
#include "diag.h"
#include "plinth.h"
#include "skyloft_lib.h"
#include "sys_result.h"

namespace {

// No program run here takes longer on a sound system; past this a user's
// files (or the user, stopping the child) are holding it up.
constexpr int kTimeLimitMs = 10000;

struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// What a login of the user would have, and nothing of the caller's: the
// user can read the environment of every process that runs as them.
std::vector<std::string> CleanEnvironment(const char* pszUser) {
    std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    if (pszUser) {
        std::string home;
        if (Get_Home_String(pszUser, home) != 0) home = "/";
        env.push_back("HOME=" + home);
        env.push_back(std::string("USER=") + pszUser);
        env.push_back(std::string("LOGNAME=") + pszUser);
    }
    env.push_back("LANG=C");
    return env;
}

// The user's own supplementary groups, looked up before forking so that the
// child only makes system calls.
std::vector<gid_t> GroupsOf(const char* pszUser, gid_t gid) {
    int n = 32;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    while (getgrouplist(pszUser, gid, groups.data(), &n) < 0) groups.resize(static_cast<size_t>(n));
    groups.resize(static_cast<size_t>(n));
    return groups;
}

// Standard streams go to /dev/null rather than staying closed, so that the
// program's first open() cannot become its standard output by accident.
void DetachStreams() {
    int null = open("/dev/null", O_RDWR);
    if (null < 0) {
        close(0);
        close(1);
        close(2);
        return;
    }
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2) close(null);
}

void CloseInheritedDescriptors() {
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
    long max = sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max > 0 ? max : 1024); ++fd) close(fd);
}

// Handlers do not survive exec, but ignored and blocked signals would: a
// caller that blocks SIGTERM would make every daemon immune to it.
void ResetSignals() {
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A session of its own leaves the caller's controlling terminal behind, so
// that a user who takes over the child cannot type into root's terminal.
// The umask keeps what the user's programs create their own, whatever the
// caller's umask.
void DetachFromCaller() {
    if (setsid() < 0) {
        SKY_DIAG("setsid %s\n", strerror(errno));
        _exit(126);
    }
    ResetSignals();
    umask(077);
}

[[noreturn]] void RunChild(bool bCloseFDs, const Identity* id, const std::vector<const char*>& argv,
                           char* const* envp) {
    if (bCloseFDs) DetachStreams();
    CloseInheritedDescriptors();
    DetachFromCaller();
    if (id) {
        if (setgroups(id->groups.size(), id->groups.data()) != 0 || setgid(id->gid) != 0) {
            SKY_DIAG("setgid %s\n", strerror(errno));
            _exit(126);
        }
        if (setuid(id->uid) != 0) {
            SKY_DIAG("setuid %s\n", strerror(errno));
            _exit(126);
        }
    }
    std::vector<char*> args;
    for (size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i]));
    args.push_back(nullptr);
    execve(argv[0], args.data(), envp);
    SKY_DIAG("execl failed %s\n", strerror(errno));
    _exit(127);
}

}  // namespace

int Execute_By_Argv(bool bCloseFDs, const char* pszUser, const std::vector<const char*>& argv) {
    if (argv.size() < 2 || !argv[0]) return -EINVAL;
    Identity id;
    if (pszUser) {
        SKY_DIAG("Execute_By_User %s\n", pszUser);
        int rc = Plinth_Get_User_Ids(pszUser, &id.uid, &id.gid);
        if (rc != 0) {
            SKY_DIAG("Get_Nas_User_Ids fail %d\n", rc);
            return rc;
        }
        id.groups = GroupsOf(pszUser, id.gid);
    }
    const std::vector<std::string> env = CleanEnvironment(pszUser);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return sky::ErrnoResult();
    if (pid == 0) RunChild(bCloseFDs, pszUser ? &id : nullptr, argv, envp.data());

    int status = Wait_Child_Within(pid, kTimeLimitMs);
    if (status == -ETIMEDOUT) {
        SKY_DIAG("Process %d killed after %d ms\n", static_cast<int>(pid), kTimeLimitMs);
        return status;
    }
    if (status < 0) {
        SKY_DIAG("waitpid failed %s\n", strerror(-status));
        return status;
    }
    SKY_DIAG("Process exited %d\n", status);
    return status;
}

int Papare_Path(const char* pszPath, const char* pszUser) {
    std::string path = pszPath ? pszPath : "";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    // dirname() also drops trailing slashes of the directory part.
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (Execute_By(true, pszUser, "/bin/mkdir", "mkdir", "-p", dir.c_str()) != 0) {
        SKY_DIAG("Create path error\n");
        return -20;
    }
    return 0;
}

int Check_Access_Right(const char* pszUser, const char* pszPath) {
    if (pszPath && Execute_By(true, pszUser, "/bin/touch", "touch", pszPath) == 0) return 0;
    SKY_DIAG("%s touch \"%s\"", pszUser ? pszUser : "(null)", pszPath ? pszPath : "(null)");
    return -1;
}
