/*
 * Answers account questions from the system's user and group databases and the NAS library. A
 * person is an account other than root that owns its home folder, and the single check and the
 * full list share that one test, so they agree on who counts. Group membership is judged by group
 * id and includes the primary group.
 */
#include "accounts.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "plinth.h"

namespace sky::web {

namespace {

// The account database's enumeration keeps one cursor per process.
std::mutex g_enumeration;

bool HasHomeUnderRoot(const std::string& user, uid_t uid) {
    char home[4096];
    int len = 0;
    if (Plinth_Get_Shared_Folder_Path("Home", user.c_str(), sizeof home, home, &len) != 0) return false;
    struct stat st;
    // Ownership matters as well as existence: a folder left at that path by another account does
    // not make this one a person.
    return uid != 0 && stat(home, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid;
}

}  // namespace

bool Is_Nas_Person(const std::string& user) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (Plinth_Get_User_Ids(user.c_str(), &uid, &gid) != 0) return false;
    return HasHomeUnderRoot(user, uid);
}

std::vector<std::string> Nas_People() {
    std::vector<std::pair<std::string, uid_t>> accounts;
    {
        // Held only while the cursor is in use. Names are copied out, since getpwent may reuse its
        // storage, and the slower home checks run after the lock is released.
        std::lock_guard<std::mutex> guard(g_enumeration);
        setpwent();
        while (passwd* pw = getpwent()) accounts.emplace_back(pw->pw_name, pw->pw_uid);
        endpwent();
    }
    std::vector<std::string> people;
    for (const auto& [name, uid] : accounts)
        if (HasHomeUnderRoot(name, uid)) people.push_back(name);
    std::sort(people.begin(), people.end());
    // unique drops only neighbouring duplicates, so the sort has to come first.
    people.erase(std::unique(people.begin(), people.end()), people.end());
    return people;
}

bool Is_Group_Member(const std::string& user, const std::string& group_name) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (Plinth_Get_User_Ids(user.c_str(), &uid, &gid) != 0) return false;
    std::vector<char> buf(16384);
    struct group grp;
    group* found = nullptr;
    while (getgrnam_r(group_name.c_str(), &grp, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
    if (!found) return false;
    const gid_t wanted = grp.gr_gid;
    // When the 64 places are too few, getgrouplist puts the needed number in n and the loop
    // retries with that size.
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    while (getgrouplist(user.c_str(), gid, groups.data(), &n) < 0) groups.resize(static_cast<size_t>(n));
    groups.resize(static_cast<size_t>(n));
    return std::find(groups.begin(), groups.end(), wanted) != groups.end();
}

}  // namespace sky::web
