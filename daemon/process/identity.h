// Whom the daemon works for: the user of its own uid, looked up in the
// password database (never taken from the environment or the arguments),
// with the home and configuration folders the platform gives that user.
#pragma once

#include <sys/types.h>

#include <string>

#include "sys_result.h"

namespace sky::sync {

struct Identity {
    std::string user;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    std::string conf_path;  // "<home>/.skyloft-dropbox"
    // The configuration folder, opened without following a link and
    // belonging to the user; every file of the daemon's is reached through it.
    UniqueFd conf_dir;
    UniqueFd home_dir;
};

// 0, or a negative errno: -EPERM when run as root (a daemon works for one
// user and runs as that user), -ENOENT without an account entry or home
// folder, -EACCES when the configuration folder is a link or someone else's.
int LoadIdentity(Identity& out);

}  // namespace sky::sync
