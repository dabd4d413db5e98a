// The stored tokens in a user's configuration folder: access_token.json
// (and refresh_token.json beside it when the service gave one) holds one
// JSON string, as json-c writes a string document, and belongs to the user
// with mode 0600. Read and written only through an opened folder, so the
// controller (as root) and the daemon (as the user) share these.
#pragma once

#include <sys/types.h>

#include <string>

struct UserConfDir;

// The access token of the folder iDirFd (the configuration folder, or an
// account's folder in it), whose files must belong to `uid`. 0 and the
// token (the document's text when it is not a string); -2 without the
// file; -13 for a link, a foreign or odd file; -1 when it is not JSON.
int Read_Access_Token(int iDirFd, uid_t uid, std::string& token);

// The refresh token of the configuration folder. 0 and a non-empty token;
// -2 without one (also for an empty string); -1 when the file holds no
// JSON string; -13 as above.
int Read_Refresh_Token(int iDirFd, uid_t uid, std::string& token);

// Replaces one token file (kAccessToken or kRefreshToken of user_conf.h)
// with `token`, given to the folder's user.
int Write_Token_File(const UserConfDir& conf, const char* pszName, const std::string& token);

// Stores the access token, and the refresh token beside it; without a
// refresh token a stale one is removed, so it cannot outlive a new login.
int Write_Tokens(const UserConfDir& conf, const std::string& access, const std::string& refresh);
