// The OAuth registration of the application as the controller shows it,
// and the token endpoint's last error text. The app's secret is not here:
// only the token requests (dropbox/oauth_token.h) know it.
#pragma once

#include <string>

extern const char* const Dropbox_Client_ID;
// URL-encoded form, as it is sent.
extern const char* const Dropbox_Redirect_URI;
extern std::string g_str_errnomsg;

// The authorise address the user's browser opens.
std::string Authorize_Url();

// Keeps the token endpoint's error description in g_str_errnomsg, and
// says so on the diagnostic stream.
void Set_Errnomsg(const std::string& str_description);
