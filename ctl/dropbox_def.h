// Paths of the per-user configuration folder under the fixed "/home/"
// prefix (the layout itself is common/user_conf.h's).
#pragma once

#include <string>

// "/home/<user>/.skyloft-dropbox": always under the fixed "/home/" prefix.
std::string GetConfRootPath(std::string str_user);
// GetConfRootPath(user) + "/" + account.
std::string GetConfPath(std::string str_user, std::string str_account);
