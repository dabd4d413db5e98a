// Writing and refreshing the stored tokens. Every write goes through the
// opened configuration folder, to a temporary file renamed into place.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "errors.h"
#include "oauth_settings.h"
#include "skyloft_lib.h"
#include "token_files.h"
#include "token_store.h"
#include "user_conf.h"
#include "user_files.h"

namespace {

// Serves callers that were given no home folder: a failed lookup's code is returned before the
// configuration folder is opened.
int OpenConf(const char* pszUser, bool bRequireOwner, UserConfDir& conf) {
    std::string home;
    int rc = Get_Home_String(pszUser, home);
    return rc != 0 ? rc : Open_User_Conf_Dir(pszUser, home.c_str(), bRequireOwner, conf);
}

}  // namespace

int Store_Tokens(const char* pszUser, const char* pszHome, const Token_Answer& answer) {
    UserConfDir conf;
    int rc = Open_User_Conf_Dir(pszUser, pszHome, false, conf);
    if (rc == 0) rc = Write_Tokens(conf, answer.str_access_token, answer.str_refresh_token);
    if (rc != 0) SKY_DIAG("Write access token error %s\n", strerror(-rc));
    return rc;
}

int Refresh_Access_Token(const char* pszUser, std::string& str_access_token) {
    UserConfDir conf;
    int rc = OpenConf(pszUser, true, conf);
    std::string refresh;
    if (rc == 0) rc = Read_Refresh_Token(conf.fd.get(), conf.uid, refresh);
    if (rc != 0) return rc;
    Token_Answer answer;
    rc = Request_Refresh_Grant(refresh, answer);
    if (answer.bHasErrorDescription) Set_Errnomsg(answer.str_error_description);
    if (rc == -129 || (rc == 0 && answer.str_access_token.empty())) return dbx::kTokenRefused;
    if (rc != 0) return rc;
    rc = Write_Token_File(conf, sky::conf::kAccessToken, answer.str_access_token);
    if (rc != 0) {
        SKY_DIAG("Write access token error %s\n", strerror(-rc));
        return rc;
    }
    SKY_DIAG("Access token refreshed\n");
    str_access_token = answer.str_access_token;
    return 0;
}
