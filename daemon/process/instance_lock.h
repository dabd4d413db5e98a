// One daemon per user: an exclusive lock held for the whole life of the
// process, dropped by the kernel when it ends however it ends (a killed
// predecessor's lock goes only once its last thread has ended, a moment
// after the kill: a new daemon waits for it a few seconds).
//
// For now the lock is a flock on "dropboxd.lock" in the configuration
// folder; the index's own exclusive lock on index.db takes its place once
// the index opens the database that way.
#pragma once

#include "sys_result.h"

namespace sky::sync {

class InstanceLock {
public:
    // 0 when taken; -EWOULDBLOCK when another daemon of the user still
    // holds it after kWaitMs; another negative errno when the lock file
    // cannot be used.
    int Take(int conf_dir_fd);

    static constexpr int kWaitMs = 5000;

private:
    UniqueFd fd_;
};

}  // namespace sky::sync
