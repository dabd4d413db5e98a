// Requests to the service's OAuth token endpoint: the code grant of a login
// and the refresh grant, each one form POST with one JSON answer. The app's
// secret is known to this code alone; it goes into these request bodies and
// nowhere else.
#pragma once

#include <string>

struct Token_Answer {
    std::string str_access_token;
    std::string str_refresh_token;  // only with offline access
    // An OAuth error's "error_description", when the answer has that member.
    bool bHasErrorDescription = false;
    std::string str_error_description;
};

// Percent-encodes everything but RFC 3986's unreserved characters.
std::string Form_Encode(const std::string& value);

// Reads the token endpoint's answer: 0 with the tokens; -129 when it holds
// no access token (then the answer, its tokens blanked, goes to the
// diagnostics, and its error description, if any, to the answer).
int Parse_Token_Answer(const std::string& str_body, Token_Answer& answer);

// POSTs a form (already encoded) to the token endpoint. 0 with the tokens;
// -1 when the transfer failed; -129 as Parse_Token_Answer.
int Post_Token_Form(const std::string& str_form, Token_Answer& answer);

// The authorisation-code grant: the code (form-encoded, so that it cannot
// add or change fields) for tokens. Results as Post_Token_Form.
int Request_Code_Grant(const std::string& str_code, Token_Answer& answer);

// The refresh grant: a stored refresh token for a new access token.
// Results as Post_Token_Form.
int Request_Refresh_Grant(const std::string& str_refresh_token, Token_Answer& answer);

// `text` with every occurrence of the app's secret replaced by pszMark,
// for texts bound for the diagnostics.
std::string Without_App_Secret(std::string text, const char* pszMark);
