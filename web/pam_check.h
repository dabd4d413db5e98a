// A NAS account's password checked by PAM (service "skyloft",
// /etc/pam.d/skyloft): authentication and the account's own checks.
#pragma once

#include <string>

namespace sky::web {

bool Pam_Check_Password(const std::string& user, const std::string& password);

}  // namespace sky::web
