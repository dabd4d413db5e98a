// The unprivileged worker: drops to the console's system user with no
// capabilities, serves HTTPS, and asks the monitor for everything else.
#pragma once

#include <sys/types.h>

#include <string>

#include "web_config.h"

namespace sky::web {

struct WorkerStart {
    int listen_fd = -1;
    int channel_fd = -1;
    uid_t uid = 0;  // the console's system user
    gid_t gid = 0;
    std::string cert;  // PEM
    std::string key;
    std::string assets_dir;
};

// Gives up root for good; false when any step fails (the caller exits).
bool Drop_Privileges(uid_t uid, gid_t gid);
// Runs the worker until the monitor goes away; the process's exit status.
int Run_Worker(WorkerStart& start, const WebConfig& config);

}  // namespace sky::web
