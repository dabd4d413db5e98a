// Starting and stopping the daemons of every enabled user, under the user
// list's lock for the whole walk.
#include <fcntl.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_config.h"
#include "diag.h"
#include "plinth.h"
#include "skyloft_lib.h"
#include "sys_result.h"

namespace {

// The names in the list, read under its lock; -37 or -17 on failure.
struct ListWalk {
    int fd = -1;
    std::vector<std::string> users;
    // Runs on early returns too, so the lock is held exactly as long as the caller's ListWalk
    // lives.
    ~ListWalk() { Release_File_Lock(fd); }

    int Open() {
        if (Get_File_Lock(SKYLOFT_USERLIST_PATH, 15000, &fd) != 0) return -ENOLCK;
        json_object* doc = Json_From_File(SKYLOFT_USERLIST_PATH);
        json_object* list = nullptr;
        if (!doc || Json_Dict_Find_List(doc, "user", &list) != 0) {
            Json_Free(doc);
            // Covers both a list file that gives no document and a document without a "user" list.
            return -EEXIST;
        }
        for (int i = 0; i < Json_List_Size(list); ++i) {
            const char* name = Json_Get_String(Json_List_Child(list, i));
            // Copied, because the document is freed before the callers walk the names.
            if (name) users.push_back(name);
        }
        Json_Free(doc);
        return 0;
    }
};

bool HasHome(const char* pszUser) {
    std::string home;
    return Get_Home_String(pszUser, home) == 0;
}

// The process runs the daemon program under the user's uid. Checked through
// a pidfd, so the signal reaches the process that was checked; none (not
// valid) otherwise.
sky::UniqueFd OpenUsersDaemon(int iPid, const char* pszUser) {
    uid_t uid;
    gid_t gid;
    if (Plinth_Get_User_Ids(pszUser, &uid, &gid) != 0) return sky::UniqueFd();
    // Opened before the /proc checks: if the process ends and its number is reused, the checks may
    // see the newcomer, but the pidfd still refers to the old process and the signal cannot hit
    // the wrong one.
    sky::UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, iPid, 0)));
    if (!pidfd.valid()) return pidfd;
    std::string proc = "/proc/" + std::to_string(iPid);
    char exe[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
    struct stat st;
    bool ok = n > 0 && std::string(exe, static_cast<size_t>(n)) == SKYLOFT_DAEMON_PATH &&
              stat(proc.c_str(), &st) == 0 && st.st_uid == uid;
    if (!ok) return sky::UniqueFd();
    return pidfd;
}

void TerminateFromRoot(int iPid, const char* pszUser) {
    // A pid file without a leading number gives 0 through strtol; zero and negative values are
    // turned away before any process is looked up.
    const sky::UniqueFd pidfd = iPid > 0 ? OpenUsersDaemon(iPid, pszUser) : sky::UniqueFd();
    if (!pidfd.valid()) {
        SKY_DIAG("pid %d is not %s's daemon, not signalled\n", iPid, pszUser);
        return;
    }
    syscall(SYS_pidfd_send_signal, pidfd.get(), SIGTERM, nullptr, 0);
}

}  // namespace

int Start_All() {
    ListWalk walk;
    int rc = walk.Open();
    if (rc != 0) return rc;
    for (const std::string& user : walk.users) {
        bool bLogin = false;
        // A failed login check skips this user just as a missing login does; the walk goes on with
        // the next name.
        if (Check_Login(user.c_str(), &bLogin) != 0 || !bLogin) continue;
        if (!HasHome(user.c_str())) continue;
        if (!Is_Daemon_Enabled(user.c_str(), nullptr)) Start_Daemon(user.c_str());
    }
    return 0;
}

int Stop_All() {
    ListWalk walk;
    int rc = walk.Open();
    if (rc != 0) return rc;
    for (const std::string& user : walk.users) {
        SKY_DIAG("Stoping user %s\n", user.c_str());
        // Taken before Stop_Daemon runs, since the fallback below needs the pid after that attempt
        // has failed.
        int iPid = 0;
        if (!Is_Daemon_Enabled(user.c_str(), &iPid)) continue;
        // With 1000 and steps of 100, Stop_Daemon makes at most ten attempts as the user before
        // root sends the signal itself.
        if (Stop_Daemon(user.c_str(), 1000) == 0) {
            SKY_DIAG("Stop_Daemon %s success\n", user.c_str());
            continue;
        }
        SKY_DIAG("kill %d\n", iPid);
        // Sends SIGTERM once and does not wait, so the daemon may still be shutting down when the
        // walk moves on.
        TerminateFromRoot(iPid, user.c_str());
    }
    return 0;
}
