// One user's sync daemon, tested, started and stopped through
// start-stop-daemon run under the user's identity.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app_config.h"
#include "diag.h"
#include "execute_by.h"
#include "skyloft_lib.h"
#include "user_conf.h"
#include "user_files.h"

namespace {

const char kSsd[] = "/sbin/start-stop-daemon";
const char kDaemon[] = SKYLOFT_DAEMON_PATH;

struct DaemonPaths {
    std::string home;
    std::string pid;
    std::string log;
};

int PathsOf(const char* pszUser, DaemonPaths& out) {
    int rc = Get_Home_String(pszUser, out.home);
    if (rc != 0) return rc;
    out.pid = sky::conf::FilePath(out.home, sky::conf::kPidFile);
    out.log = sky::conf::FilePath(out.home, sky::conf::kLogFile);
    return 0;
}

// Root reads the pid file only through the user's own configuration
// folder, opened without following links, and only when it is a regular
// file of the user's. -2 when it (or the folder) is not there.
int ReadPidFile(const char* pszUser, const DaemonPaths& p, std::string& text) {
    UserConfDir conf;
    int rc = Open_User_Conf_Dir(pszUser, p.home.c_str(), true, conf);
    if (rc != 0) return rc;
    return Read_User_File(conf.fd.get(), sky::conf::kPidFile, conf.uid, text);
}

// start-stop-daemon opens the pid file as the user: a FIFO there would
// block it for ever, a link would take it elsewhere. It is pointed only at
// a pid file that is absent or a regular file of the user's.
bool PidFileUsable(const char* pszUser, const DaemonPaths& p) {
    std::string text;
    int rc = ReadPidFile(pszUser, p, text);
    if (rc == 0 || rc == -ENOENT) return true;
    SKY_DIAG("Pid file %s refused (%s), %s skipped\n", p.pid.c_str(), strerror(-rc), pszUser);
    return false;
}

int TestDaemon(const char* pszUser, const DaemonPaths& p) {
    return Execute_By(true, pszUser, kSsd, "start-stop-daemon", "-qtK", "-x", kDaemon, "-p", p.pid.c_str());
}

int StopOnce(const char* pszUser, const DaemonPaths& p) {
    return Execute_By(true, pszUser, kSsd, "start-stop-daemon", "-qK", "-x", kDaemon, "-p", p.pid.c_str());
}

}  // namespace

bool Is_Daemon_Enabled(const char* pszUser, int* piPid) {
    DaemonPaths p;
    if (PathsOf(pszUser, p) != 0) {
        SKY_DIAG("Get home error\n");
        return false;
    }
    std::string text;
    int rc = ReadPidFile(pszUser, p, text);
    if (rc != 0) {
        SKY_DIAG("Get cache file error %s\n", strerror(-rc));
        return false;
    }
    if (TestDaemon(pszUser, p) != 0) {
        SKY_DIAG("test daemon not exist.\n");
        return false;
    }
    if (piPid) *piPid = static_cast<int>(strtol(text.c_str(), nullptr, 10));
    return true;
}

// A run that had to be killed means the user's files hold start-stop-daemon
// up; trying again would only wait out the time limit again.
int Stop_Daemon(const char* pszUser, int iTimeout) {
    DaemonPaths p;
    int rc = PathsOf(pszUser, p);
    if (rc != 0) return rc;
    if (!PidFileUsable(pszUser, p)) return -1;
    do {
        if (StopOnce(pszUser, p) == -ETIMEDOUT) return -1;
        rc = TestDaemon(pszUser, p);
        if (rc > 0) return 0;
        if (rc == -ETIMEDOUT) return -1;
        SKY_DIAG("Stop daemon error.\n");
        usleep(100 * 1000);
        iTimeout -= 100;
    } while (iTimeout > 0);
    return -1;
}

int Start_Daemon(const char* pszUser) {
    DaemonPaths p;
    int rc = PathsOf(pszUser, p);
    if (rc != 0) return rc;
    if (!PidFileUsable(pszUser, p)) return -1;
    if (Is_Daemon_Enabled(pszUser, nullptr)) {
        SKY_DIAG("Daemon is running.\n");
        return 0;
    }
    Stop_Daemon(pszUser, 1000);
    rc = Execute_By(false, pszUser, kSsd, "start-stop-daemon", "-mqbS", "-x", kDaemon, "-p", p.pid.c_str(), "--",
                    p.log.c_str());
    if (rc != 0) {
        SKY_DIAG("Start daemon error.\n");
        return -1;
    }
    return 0;
}
