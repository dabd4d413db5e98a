// The stored access token, read as root: through the user's configuration
// folder, refusing links and files that do not belong to the user.
#include <cerrno>
#include <cstdlib>

#include "diag.h"
#include "skyloft_lib.h"
#include "token_files.h"
#include "user_files.h"

namespace {

// The home folder, or its lookup's code.
int HomeOf(const char* pszUser, std::string& home) {
    int rc = Get_Home_String(pszUser, home);
    if (rc != 0) SKY_DIAG("Get_Home_By_User Error \n");
    return rc;
}

// Reads the token file of the account folder `pszAccount` (null: the
// configuration folder itself).
int ReadToken(const char* pszUser, const char* pszAccount, std::string& token) {
    std::string home;
    int rc = HomeOf(pszUser, home);
    if (rc != 0) return rc;
    UserConfDir conf;
    rc = Open_User_Conf_Dir(pszUser, home.c_str(), true, conf);
    if (rc != 0) return rc;
    if (!pszAccount) return Read_Access_Token(conf.fd.get(), conf.uid, token);
    sky::UniqueFd account;
    rc = Open_Sub_Dir(conf.fd.get(), pszAccount, conf.uid, account);
    if (rc != 0) return rc;
    return Read_Access_Token(account.get(), conf.uid, token);
}

}  // namespace

int GetAccessToken(const char* pszUser, std::string& str_access_token) {
    return ReadToken(pszUser, nullptr, str_access_token);
}

int GetAccessToken(const char* pszUser, char* pszAccountID, std::string& str_access_token) {
    if (!pszAccountID) return -EINVAL;
    return ReadToken(pszUser, pszAccountID, str_access_token);
}

int Check_Login(const char* pszUser, bool* pbLogin) {
    if (!pbLogin) return -EINVAL;
    std::string token;
    int rc = GetAccessToken(pszUser, token);
    if (rc == 0) {
        *pbLogin = !token.empty();
        return 0;
    }
    if (rc == -ENOENT) {
        *pbLogin = false;
        return 0;
    }
    return rc;
}
