/*
 * Converts tokens to and from one-string JSON documents, leaving file opening, owner checks and
 * replacement to the user-file functions. Reads fetch the text, parse it and copy the string out
 * before the document is released; writes build the text and replace the whole file.
 */
#include "token_files.h"

#include <json-c/json.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "diag.h"
#include "json_ptr.h"
#include "plinth.h"
#include "sys_result.h"
#include "user_conf.h"
#include "user_files.h"

namespace {

using sky::JsonPtr;

// The token as json-c writes a string document.
std::string TokenText(const std::string& token) {
    // The text json-c returns belongs to the object, so it is copied into the result before s puts
    // it. Quotes are escaped: a"b is stored as "a\"b".
    JsonPtr s(json_object_new_string(token.c_str()));
    return json_object_to_json_string(s.get());
}

}  // namespace

int Read_Access_Token(int iDirFd, uid_t uid, std::string& token) {
    std::string text;
    int rc = Read_User_File(iDirFd, sky::conf::kAccessToken, uid, text);
    if (rc != 0) return rc;
    JsonPtr doc(Json_From_String(text.c_str()));
    if (!doc) {
        SKY_DIAG("Get accesstoken Error json_object_from_file.\n");
        return -1;
    }
    token = json_object_get_string(doc.get());
    SKY_DIAG("Get access token success\n");
    return 0;
}

int Read_Refresh_Token(int iDirFd, uid_t uid, std::string& token) {
    std::string text;
    int rc = Read_User_File(iDirFd, sky::conf::kRefreshToken, uid, text);
    if (rc != 0) return rc;
    JsonPtr doc(Json_From_String(text.c_str()));
    // Stricter than the access token's read: a document holding 123 gives -1 here, but the token
    // "123" there.
    if (!doc || !json_object_is_type(doc.get(), json_type_string)) return -1;
    token = json_object_get_string(doc.get());
    return token.empty() ? -ENOENT : 0;
}

int Write_Token_File(const UserConfDir& conf, const char* pszName, const std::string& token) {
    return Write_User_File(conf.fd.get(), pszName, TokenText(token), conf.uid, conf.gid, true, 0600);
}

int Write_Tokens(const UserConfDir& conf, const std::string& access, const std::string& refresh) {
    // The access token goes first; if that fails, the refresh token file is left as it was.
    int rc = Write_Token_File(conf, sky::conf::kAccessToken, access);
    if (rc != 0) return rc;
    if (!refresh.empty()) return Write_Token_File(conf, sky::conf::kRefreshToken, refresh);
    // A refresh token file that was not there is as good as a removed one, so ENOENT counts as
    // success.
    if (unlinkat(conf.fd.get(), sky::conf::kRefreshToken, 0) != 0 && errno != ENOENT) return sky::ErrnoResult();
    return 0;
}
