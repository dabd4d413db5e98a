// OAuth login: the authorisation code becomes a stored token.
#include <fcntl.h>
#include <json-c/json.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <curl/curl.h>

#include <memory>
#include "diag.h"
#include "execute_by.h"
#include "oauth_settings.h"
#include "plinth.h"
#include "skyloft_config.h"
#include "skyloft_lib.h"
#include "user_dir.h"

namespace {

// Token answers are small; anything larger is not one.
constexpr size_t kMaxAnswer = 1u << 20;

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

size_t CollectBody(char* data, size_t size, size_t n, void* user) {
    auto* body = static_cast<std::string*>(user);
    if (body->size() + size * n > kMaxAnswer) return 0;  // fails the transfer
    body->append(data, size * n);
    return size * n;
}

std::string UrlEncode(CURL* curl, const std::string& s) {
    char* e = curl_easy_escape(curl, s.data(), static_cast<int>(s.size()));
    std::string out = e ? e : "";
    curl_free(e);
    return out;
}

std::string HomeOrEmpty(const char* pszUser, int* rc) {
    char* pszHome = nullptr;
    *rc = Get_Home_By_User(pszUser, &pszHome);
    if (*rc != 0) return "";
    std::string home = pszHome;
    free(pszHome);
    return home;
}

// The code is form-encoded so that it cannot add or change fields.
std::string TokenRequestBody(CURL* curl, const std::string& code) {
    return std::string("grant_type=authorization_code") + "&client_id=" + Dropbox_Client_ID +
           "&client_secret=" + Dropbox_Client_Secret + "&redirect_uri=" + Dropbox_Redirect_URI +
           "&code=" + UrlEncode(curl, code);
}

// The token as json-c writes a string document.
std::string TokenText(const std::string& token) {
    json_object* s = json_object_new_string(token.c_str());
    std::string text = json_object_to_json_string(s);
    json_object_put(s);
    return text;
}

int StoreToken(const char* pszUser, const std::string& home, const std::string& token) {
    UserConfDir conf;
    int rc = Open_User_Conf_Dir(pszUser, home.c_str(), false, conf);
    if (rc == 0) rc = Write_User_File(conf.fd.get(), "access_token.json", TokenText(token), conf.uid, conf.gid, true,
                                      0600);
    if (rc != 0) SKY_DIAG("Write access token error %s\n", strerror(-rc));
    return rc;
}

}  // namespace

int RequestAccessToken(std::string pszCode, std::string& str_access_token) {
    CurlPtr curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return -1;
    const std::string fields = TokenRequestBody(curl.get(), pszCode);
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, "https://" SKYLOFT_OAUTH_HOST "/oauth2/token");
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, fields.c_str());
    CURLcode res = curl_easy_perform(curl.get());
    if (res != CURLE_OK) {
        SKY_DIAG("curl_easy_perform %s\n", curl_easy_strerror(res));
        return -1;
    }
    json_object* doc = Json_From_String(body.c_str());
    json_object* member = nullptr;
    int rc = -129;
    if (doc && json_object_object_get_ex(doc, "access_token", &member) &&
        json_object_is_type(member, json_type_string)) {
        str_access_token = json_object_get_string(member);
        rc = 0;
    } else {
        SKY_DIAG("Error %s\n", body.c_str());
        if (doc && json_object_object_get_ex(doc, "error_description", &member)) {
            g_str_errnomsg = json_object_get_string(member);
            SKY_DIAG("set g_str_errnomsg %s\n", g_str_errnomsg.c_str());
        }
    }
    json_object_put(doc);
    return rc;
}

int Login(const char* pszUser, const char* pszCode) {
    if (!pszUser || !pszCode) return -EINVAL;
    int rc = 0;
    std::string home = HomeOrEmpty(pszUser, &rc);
    if (rc != 0) {
        SKY_DIAG("Get User Home Path Error\n");
        return rc;
    }
    std::string conf = home + "/.skyloft-dropbox/";
    Execute_By(true, pszUser, "/bin/mkdir", "mkdir", "-p", conf.c_str());

    std::string token;
    rc = RequestAccessToken(pszCode, token);
    if (rc != 0) {
        SKY_DIAG("RequestAccessToken Error\n");
        return rc;
    }
    return StoreToken(pszUser, home, token);
}
