// One user's sync daemon, tested, started and stopped through
// start-stop-daemon run under the user's identity.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diag.h"
#include "execute_by.h"
#include "plinth.h"
#include "skyloft_config.h"
#include "skyloft_lib.h"

namespace {

const char kSsd[] = "/sbin/start-stop-daemon";
const char kDaemon[] = SKYLOFT_DAEMON_PATH;

struct DaemonPaths {
    std::string pid;
    std::string log;
};

int PathsOf(const char* pszUser, DaemonPaths& out) {
    std::string home;
    int rc = Get_Home_String(pszUser, home);
    if (rc != 0) return rc;
    out.pid = home + "/.skyloft-dropbox/pid";
    out.log = home + "/.skyloft-dropbox/skyloft_dropbox.log";
    return 0;
}

int TestDaemon(const char* pszUser, const DaemonPaths& p) {
    return Execute_By(true, pszUser, kSsd, "start-stop-daemon", "-qtK", "-x", kDaemon, "-p", p.pid.c_str());
}

}  // namespace

bool Is_Daemon_Enabled(const char* pszUser, int* piPid) {
    DaemonPaths p;
    if (PathsOf(pszUser, p) != 0) {
        SKY_DIAG("Get home error\n");
        return false;
    }
    char* pszText = nullptr;
    if (Cache_Conf_File(p.pid.c_str(), &pszText) < 0) {
        SKY_DIAG("Get cache file error %s\n", strerror(errno));
        return false;
    }
    if (TestDaemon(pszUser, p) != 0) {
        SKY_DIAG("test daemon not exist.\n");
        free(pszText);
        return false;
    }
    if (piPid) *piPid = static_cast<int>(strtol(pszText, nullptr, 10));
    free(pszText);
    return true;
}

int Stop_Daemon(const char* pszUser, int iTimeout) {
    DaemonPaths p;
    int rc = PathsOf(pszUser, p);
    if (rc != 0) return rc;
    do {
        Execute_By(true, pszUser, kSsd, "start-stop-daemon", "-qK", "-x", kDaemon, "-p", p.pid.c_str());
        if (TestDaemon(pszUser, p) > 0) return 0;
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
