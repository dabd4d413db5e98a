// The OAuth registration of the application and the token endpoint's last
// error text. The secret is sent only in token requests, never shown.
#pragma once

#include <string>

extern const char* const Dropbox_Client_ID;
extern const char* const Dropbox_Client_Secret;
// URL-encoded form, as it is sent.
extern const char* const Dropbox_Redirect_URI;
extern std::string g_str_errnomsg;

// The authorise address the user's browser opens.
std::string Authorize_Url();
