// Users and ids from the system account database.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "plinth.h"

int Plinth_Get_User_Ids(const char* pszUser, uid_t* pUid, gid_t* pGid) {
    if (!pszUser || !pUid || !pGid) return -EINVAL;
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    int rc;
    // ERANGE means the entry did not fit the buffer, so it is doubled and the look-up repeated.
    while ((rc = getpwnam_r(pszUser, &pw, buf.data(), buf.size(), &found)) == ERANGE)
        buf.resize(buf.size() * 2);
    // getpwnam_r returns its error instead of setting errno; 0 with a null `found` means no such
    // user.
    if (rc != 0) return -rc;
    if (!found) return -ENOENT;
    *pUid = pw.pw_uid;
    *pGid = pw.pw_gid;
    return 0;
}
