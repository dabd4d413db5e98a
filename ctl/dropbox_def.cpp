#include "dropbox_def.h"

std::string GetConfRootPath(std::string str_user) { return "/home/" + str_user + "/" SKYLOFT_CONF_DIR_NAME; }

std::string GetConfPath(std::string str_user, std::string str_account) {
    return GetConfRootPath(str_user) + "/" + str_account;
}
