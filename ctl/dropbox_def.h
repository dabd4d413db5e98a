// Paths of the per-user configuration folder.
#pragma once

#include <string>

#define SKYLOFT_CONF_DIR_NAME ".skyloft-dropbox"

// "/home/<user>/.skyloft-dropbox": always under the fixed "/home/" prefix.
std::string GetConfRootPath(std::string str_user);
// GetConfRootPath(user) + "/" + account.
std::string GetConfPath(std::string str_user, std::string str_account);
