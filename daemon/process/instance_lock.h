// One daemon per user: an exclusive lock held for the whole life of the
// process, dropped by the kernel when it ends however it ends.
//
// For now the lock is a flock on "dropboxd.lock" in the configuration
// folder; the index's own exclusive lock on index.db takes its place once
// the index opens the database that way.
#pragma once

#include "sys_result.h"

namespace sky::sync {

class InstanceLock {
public:
    // 0 when taken; -EWOULDBLOCK when another daemon of the user holds it;
    // another negative errno when the lock file cannot be used.
    int Take(int conf_dir_fd);

private:
    UniqueFd fd_;
};

}  // namespace sky::sync
