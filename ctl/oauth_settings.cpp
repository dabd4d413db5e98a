/*
 * Holds the application's OAuth client values, joins them into the authorise address, and keeps
 * the latest error description in one process-wide string that each Set_Errnomsg call overwrites.
 */
#include "oauth_settings.h"

#include "diag.h"
#include "oauth_app_config.h"
#include "service_config.h"

const char* const Dropbox_Client_ID = SKYLOFT_CLIENT_ID;
const char* const Dropbox_Redirect_URI = SKYLOFT_REDIRECT_URI;
std::string g_str_errnomsg;

std::string Authorize_Url() {
    // Both values are appended without encoding here, so they must arrive URL-ready.
    return std::string("https://" SKYLOFT_WEB_HOST "/oauth2/authorize"
                       "?&force_reapprove=true&response_type=code&client_id=") +
           Dropbox_Client_ID + "&redirect_uri=" + Dropbox_Redirect_URI +
           // Asks for a refresh token too: access tokens live a few hours.
           "&token_access_type=offline";
}

void Set_Errnomsg(const std::string& str_description) {
    g_str_errnomsg = str_description;
    SKY_DIAG("set g_str_errnomsg %s\n", g_str_errnomsg.c_str());
}
