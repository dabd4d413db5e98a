// Requests to the service's OAuth token endpoint, and the token files.
#pragma once

#include <string>

struct Token_Answer {
    std::string str_access_token;
    std::string str_refresh_token;  // only with offline access
};

// Percent-encodes everything but RFC 3986's unreserved characters.
std::string Form_Encode(const std::string& value);

// Reads the token endpoint's answer: 0 with the tokens, -129 when it holds
// no access token (its "error_description" goes to g_str_errnomsg).
int Parse_Token_Answer(const std::string& str_body, Token_Answer& answer);

// POSTs a form (already encoded) to the token endpoint. 0 with the tokens;
// -1 when the transfer failed; -129 when the answer holds no access token
// (its "error_description" goes to g_str_errnomsg).
int Post_Token_Form(const std::string& str_form, Token_Answer& answer);

// Stores the access token, and the refresh token beside it (or removes a
// stale one), in the user's configuration folder.
int Store_Tokens(const char* pszUser, const char* pszHome, const Token_Answer& answer);

// Exchanges the stored refresh token for a new access token and stores it.
// -2 without a refresh token, -126 when the service refuses it (both files
// stay as they were), -1 when the request failed.
int Refresh_Access_Token(const char* pszUser, std::string& str_access_token);
