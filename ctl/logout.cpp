// Logging out: the configuration folder goes, and the token is revoked.
#include <fcntl.h>

#include <cstdlib>

#include "diag.h"
#include "dropbox_api_v2.h"
#include "remove_tree.h"
#include "skyloft_lib.h"
#include "sys_result.h"
#include "user_conf.h"

int Logout(const char* pszUser) {
    std::string token;
    // Read first, because the token file lies in the folder removed below and the revocation still
    // needs its value.
    GetAccessToken(pszUser, token);
    if (!pszUser) {
        SKY_DIAG("pszUser is NULL\n");
        return -EINVAL;
    }
    std::string home;
    int rc = Get_Home_String(pszUser, home);
    if (rc != 0) {
        SKY_DIAG("Get_Home_By_User error\n");
        return rc;
    }
    sky::UniqueFd homeFd(open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Only this result is returned. A failed removal does not stop the revocation, and a failed
    // revocation is merely logged, so 0 means the folder is gone, not that the service dropped the
    // token.
    rc = homeFd.valid() ? Remove_Tree_At(homeFd.get(), sky::conf::kDirName) : sky::ErrnoResult();
    SKY_DIAG("Remote Conf folder\n");
    if (!token.empty()) {
        DropboxFSM fsm;
        fsm.SetAccessToken(token);
        if (fsm.Disable_Access_Token() != 0) SKY_DIAG("Disable_Access_Token fail\n");
    }
    return rc;
}
