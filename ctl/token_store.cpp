// Writing and refreshing the stored tokens. Every write goes through the
// opened configuration folder, to a temporary file renamed into place.
#include <fcntl.h>
#include <json-c/json.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "oauth_settings.h"
#include "oauth_token.h"
#include "plinth.h"
#include "skyloft_lib.h"
#include "user_dir.h"

namespace {

const char kAccessFile[] = "access_token.json";
const char kRefreshFile[] = "refresh_token.json";

// The token as json-c writes a string document.
std::string TokenText(const std::string& token) {
    json_object* s = json_object_new_string(token.c_str());
    std::string text = json_object_to_json_string(s);
    json_object_put(s);
    return text;
}

int WriteToken(const UserConfDir& conf, const char* pszName, const std::string& token) {
    return Write_User_File(conf.fd.get(), pszName, TokenText(token), conf.uid, conf.gid, true, 0600);
}

int OpenConf(const char* pszUser, bool bRequireOwner, UserConfDir& conf) {
    std::string home;
    int rc = Get_Home_String(pszUser, home);
    return rc != 0 ? rc : Open_User_Conf_Dir(pszUser, home.c_str(), bRequireOwner, conf);
}

int ReadRefreshToken(const UserConfDir& conf, std::string& token) {
    std::string text;
    int rc = Read_User_File(conf.fd.get(), kRefreshFile, conf.uid, text);
    if (rc != 0) return rc;
    json_object* doc = Json_From_String(text.c_str());
    if (!doc || !json_object_is_type(doc, json_type_string)) {
        json_object_put(doc);
        return -1;
    }
    token = json_object_get_string(doc);
    json_object_put(doc);
    return token.empty() ? -ENOENT : 0;
}

}  // namespace

int Store_Tokens(const char* pszUser, const char* pszHome, const Token_Answer& answer) {
    UserConfDir conf;
    int rc = Open_User_Conf_Dir(pszUser, pszHome, false, conf);
    if (rc == 0) rc = WriteToken(conf, kAccessFile, answer.str_access_token);
    if (rc == 0 && !answer.str_refresh_token.empty()) rc = WriteToken(conf, kRefreshFile, answer.str_refresh_token);
    if (rc == 0 && answer.str_refresh_token.empty() && unlinkat(conf.fd.get(), kRefreshFile, 0) != 0 &&
        errno != ENOENT)
        rc = sky::ErrnoResult();
    if (rc != 0) SKY_DIAG("Write access token error %s\n", strerror(-rc));
    return rc;
}

int Refresh_Access_Token(const char* pszUser, std::string& str_access_token) {
    UserConfDir conf;
    int rc = OpenConf(pszUser, true, conf);
    std::string refresh;
    if (rc == 0) rc = ReadRefreshToken(conf, refresh);
    if (rc != 0) return rc;
    Token_Answer answer;
    rc = Post_Token_Form("grant_type=refresh_token&refresh_token=" + Form_Encode(refresh) +
                             "&client_id=" + Form_Encode(Dropbox_Client_ID) +
                             "&client_secret=" + Form_Encode(Dropbox_Client_Secret),
                         answer);
    if (rc == -129 || (rc == 0 && answer.str_access_token.empty())) return -ENOKEY;
    if (rc != 0) return rc;
    rc = WriteToken(conf, kAccessFile, answer.str_access_token);
    if (rc != 0) {
        SKY_DIAG("Write access token error %s\n", strerror(-rc));
        return rc;
    }
    SKY_DIAG("Access token refreshed\n");
    str_access_token = answer.str_access_token;
    return 0;
}
