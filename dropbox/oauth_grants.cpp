// The two grants the application asks the token endpoint for. They are
// the only requests that carry the app's secret.
#include "oauth_token.h"

#include "oauth_app_config.h"
#include "oauth_secret_config.h"

namespace {

const char* const Dropbox_Client_Secret = SKYLOFT_CLIENT_SECRET;

}  // namespace

// The redirect address goes in its stored, already encoded form.
int Request_Code_Grant(const std::string& str_code, Token_Answer& answer) {
    return Post_Token_Form(std::string("grant_type=authorization_code") + "&client_id=" + SKYLOFT_CLIENT_ID +
                               "&client_secret=" + Dropbox_Client_Secret + "&redirect_uri=" + SKYLOFT_REDIRECT_URI +
                               "&code=" + Form_Encode(str_code),
                           answer);
}

int Request_Refresh_Grant(const std::string& str_refresh_token, Token_Answer& answer) {
    return Post_Token_Form("grant_type=refresh_token&refresh_token=" + Form_Encode(str_refresh_token) + "&client_id=" +
                               Form_Encode(SKYLOFT_CLIENT_ID) + "&client_secret=" + Form_Encode(Dropbox_Client_Secret),
                           answer);
}

std::string Without_App_Secret(std::string text, const char* pszMark) {
    const std::string secret = Dropbox_Client_Secret;
    const std::string mark = pszMark;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mark.size()))
        text.replace(at, secret.size(), mark);
    return text;
}
