// The controller's writing and refreshing of a user's stored tokens.
#pragma once

#include <string>

#include "oauth_token.h"

// Stores the access token, and the refresh token beside it (or removes a
// stale one), in the user's configuration folder.
int Store_Tokens(const char* pszUser, const char* pszHome, const Token_Answer& answer);

// Exchanges the stored refresh token for a new access token and stores it.
// -2 without a refresh token, -126 when the service refuses it (both files
// stay as they were), -1 when the request failed.
int Refresh_Access_Token(const char* pszUser, std::string& str_access_token);
