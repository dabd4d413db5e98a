// The stored access token: ".skyloft-dropbox/access_token.json" holds one
// JSON string. Read as root, so every step refuses links and files that do
// not belong to the user.
#include <json-c/json.h>

#include <cerrno>
#include <cstdlib>

#include "diag.h"
#include "plinth.h"
#include "skyloft_lib.h"
#include "user_dir.h"

namespace {

const char kTokenFile[] = "access_token.json";

// The home folder, or its lookup's code.
int HomeOf(const char* pszUser, std::string& home) {
    int rc = Get_Home_String(pszUser, home);
    if (rc != 0) SKY_DIAG("Get_Home_By_User Error \n");
    return rc;
}

int ParseToken(const std::string& text, std::string& token) {
    json_object* doc = Json_From_String(text.c_str());
    if (!doc) {
        SKY_DIAG("Get accesstoken Error json_object_from_file.\n");
        return -1;
    }
    token = json_object_get_string(doc);
    json_object_put(doc);
    SKY_DIAG("Get access token success\n");
    return 0;
}

// Reads the token file of the folder `sub` (null: the configuration folder itself).
int ReadToken(const char* pszUser, const char* pszAccount, std::string& token) {
    std::string home;
    int rc = HomeOf(pszUser, home);
    if (rc != 0) return rc;
    UserConfDir conf;
    rc = Open_User_Conf_Dir(pszUser, home.c_str(), true, conf);
    if (rc != 0) return rc;
    int dirFd = conf.fd.get();
    sky::UniqueFd account;
    if (pszAccount) {
        rc = Open_Sub_Dir(conf.fd.get(), pszAccount, conf.uid, account);
        if (rc != 0) return rc;
        dirFd = account.get();
    }
    std::string text;
    rc = Read_User_File(dirFd, kTokenFile, conf.uid, text);
    if (rc != 0) return rc;
    return ParseToken(text, token);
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
