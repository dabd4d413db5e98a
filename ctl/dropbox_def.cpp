/*
 * Joins strings only: neither function looks at the disk or checks the names.
 */
#include "dropbox_def.h"

#include "user_conf.h"

std::string GetConfRootPath(std::string str_user) { return sky::conf::DirPath("/home/" + str_user); }

std::string GetConfPath(std::string str_user, std::string str_account) {
    return GetConfRootPath(str_user) + "/" + str_account;
}
