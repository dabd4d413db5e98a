// OAuth login: the authorisation code becomes a stored token.
#include <cerrno>
#include <cstdlib>

#include "diag.h"
#include "execute_by.h"
#include "oauth_settings.h"
#include "skyloft_lib.h"
#include "token_store.h"
#include "user_conf.h"

namespace {

int RequestTokens(const std::string& code, Token_Answer& answer) {
    int rc = Request_Code_Grant(code, answer);
    // Depends on the answer, not on rc, so the service's own wording is kept for whoever reports
    // the failure.
    if (answer.bHasErrorDescription) Set_Errnomsg(answer.str_error_description);
    return rc;
}

}  // namespace

// Only hands the token back and stores nothing, unlike Login; on failure str_access_token is left
// as it was.
int RequestAccessToken(std::string pszCode, std::string& str_access_token) {
    Token_Answer answer;
    int rc = RequestTokens(pszCode, answer);
    if (rc == 0) str_access_token = answer.str_access_token;
    return rc;
}

int Login(const char* pszUser, const char* pszCode) {
    if (!pszUser || !pszCode) return -EINVAL;
    std::string home;
    // The home folder is resolved before the code is sent, so a failure here does not use up a
    // code.
    int rc = Get_Home_String(pszUser, home);
    if (rc != 0) {
        SKY_DIAG("Get User Home Path Error\n");
        return rc;
    }
    const std::string conf = sky::conf::DirPath(home) + "/";
    // Runs as the user, so the folder belongs to them; under the child's umask 077 a new one gets
    // mode 0700. With -p an existing folder is no error.
    Execute_By(true, pszUser, "/bin/mkdir", "mkdir", "-p", conf.c_str());

    Token_Answer answer;
    rc = RequestTokens(pszCode, answer);
    if (rc != 0) {
        SKY_DIAG("RequestAccessToken Error\n");
        return rc;
    }
    return Store_Tokens(pszUser, home.c_str(), answer);
}
