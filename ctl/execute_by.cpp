#include "execute_by.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag.h"
#include "plinth.h"
#include "sys_result.h"

namespace {

struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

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

[[noreturn]] void RunChild(bool bCloseFDs, const Identity* id, const std::vector<const char*>& argv) {
    if (bCloseFDs) DetachStreams();
    CloseInheritedDescriptors();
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
    execv(argv[0], args.data());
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
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return sky::ErrnoResult();
    if (pid == 0) RunChild(bCloseFDs, pszUser ? &id : nullptr, argv);

    int status = 0;
    pid_t got = sky::RetryEintr([&] { return waitpid(pid, &status, 0); });
    if (got != pid) {
        SKY_DIAG("waitpid failed %s\n", strerror(errno));
        return sky::ErrnoResult();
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
