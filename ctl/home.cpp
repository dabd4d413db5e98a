// A user's home folder.
#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "plinth.h"
#include "skyloft_lib.h"
#include "sys_result.h"

int Get_Home_By_User(const char* pszUser, char** ppszHome) {
    if (!pszUser || !ppszHome) {
        SKY_DIAG("Null Point.\n");
        return -EINVAL;
    }
    char szPath[4096];
    int iLen = 0;
    int rc = Plinth_Get_Shared_Folder_Path("Home", pszUser, sizeof szPath, szPath, &iLen);
    if (rc != 0) return rc;
    // getpwnam returns null both for an unknown name and for a failed lookup, and errno tells them
    // apart only if it was zero beforehand.
    errno = 0;
    if (!getpwnam(pszUser)) return sky::ErrnoResult(-ENOENT);
    // One byte more than the path for the terminator: a length of 10 allocates 11. The caller
    // releases it with free().
    char* p = static_cast<char*>(malloc(static_cast<size_t>(iLen) + 1));
    if (!p) return -ENOMEM;
    memcpy(p, szPath, static_cast<size_t>(iLen));
    p[iLen] = '\0';
    *ppszHome = p;
    return 0;
}

// str_home keeps its old value on failure.
int Get_Home_String(const char* pszUser, std::string& str_home) {
    char* pszHome = nullptr;
    int rc = Get_Home_By_User(pszUser, &pszHome);
    if (rc != 0) return rc;
    str_home = pszHome;
    free(pszHome);
    return 0;
}
