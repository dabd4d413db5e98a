#include "pam_check.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace sky::web {

namespace {

const char kService[] = "skyloft";

// Answers every prompt that hides its input with the password, and nothing
// else: the page asks only for a password.
int Converse(int count, const pam_message** msgs, pam_response** replies, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    auto* out = static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!out) return PAM_BUF_ERR;
    const auto* password = static_cast<const std::string*>(data);
    for (int i = 0; i < count; ++i) {
        if (msgs[i]->msg_style == PAM_PROMPT_ECHO_OFF) {
            out[i].resp = strdup(password->c_str());
            if (!out[i].resp) {
                for (int j = 0; j < i; ++j) free(out[j].resp);
                free(out);
                return PAM_BUF_ERR;
            }
        }
    }
    *replies = out;
    return PAM_SUCCESS;
}

// The modules' own pause after a failure is left out: failures are slowed
// down by the monitor's limit, per user and per address, and one check at a
// time must not hold the next sign-in up for seconds.
void NoDelay(int, unsigned, void*) {}

// Not every module, nor the library's reading of its configuration, may be
// used from two threads at once: one check at a time.
std::mutex g_pam;

}  // namespace

bool Pam_Check_Password(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> guard(g_pam);
    pam_conv conv{Converse, const_cast<std::string*>(&password)};
    pam_handle_t* pam = nullptr;
    if (pam_start(kService, user.c_str(), &conv, &pam) != PAM_SUCCESS) return false;
    void (*delay)(int, unsigned, void*) = NoDelay;
    pam_set_item(pam, PAM_FAIL_DELAY, reinterpret_cast<const void*>(delay));
    int rc = pam_authenticate(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    pam_end(pam, rc);
    return rc == PAM_SUCCESS;
}

}  // namespace sky::web
