// OAuth login: the authorisation code becomes a stored token.
#include <cerrno>
#include <cstdlib>

#include "diag.h"
#include "execute_by.h"
#include "oauth_settings.h"
#include "oauth_token.h"
#include "skyloft_lib.h"
#include "user_conf.h"

namespace {

// The code is form-encoded so that it cannot add or change fields; the
// redirect address is kept in its stored, already encoded form.
int RequestTokens(const std::string& code, Token_Answer& answer) {
    return Post_Token_Form(std::string("grant_type=authorization_code") + "&client_id=" + Dropbox_Client_ID +
                               "&client_secret=" + Dropbox_Client_Secret + "&redirect_uri=" +
                               Dropbox_Redirect_URI + "&code=" + Form_Encode(code),
                           answer);
}

}  // namespace

int RequestAccessToken(std::string pszCode, std::string& str_access_token) {
    Token_Answer answer;
    int rc = RequestTokens(pszCode, answer);
    if (rc == 0) str_access_token = answer.str_access_token;
    return rc;
}

int Login(const char* pszUser, const char* pszCode) {
    if (!pszUser || !pszCode) return -EINVAL;
    std::string home;
    int rc = Get_Home_String(pszUser, home);
    if (rc != 0) {
        SKY_DIAG("Get User Home Path Error\n");
        return rc;
    }
    const std::string conf = sky::conf::DirPath(home) + "/";
    Execute_By(true, pszUser, "/bin/mkdir", "mkdir", "-p", conf.c_str());

    Token_Answer answer;
    rc = RequestTokens(pszCode, answer);
    if (rc != 0) {
        SKY_DIAG("RequestAccessToken Error\n");
        return rc;
    }
    return Store_Tokens(pszUser, home.c_str(), answer);
}
