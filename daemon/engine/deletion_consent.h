// The deletions the user confirmed after the guard held them, kept beside
// the index as "confirmed_deletions" in the configuration folder: not work
// to do but what the user said, so that a restart before they were carried
// out does not ask again. Each names the entry as it was held; the planner
// lets through only what is still exactly that.
#pragma once

#include <sys/types.h>

#include "held_deletions.h"

namespace sky::sync {

// 0 (an empty set when there is no file); -EINVAL when it cannot be read
// as one; -EACCES for a link or a file not the user's.
int ReadConfirmedDeletions(int conf_dir_fd, uid_t uid, ConfirmedDeletions& out);
// Written whole or not at all, 0600; an empty set removes the file.
int WriteConfirmedDeletions(int conf_dir_fd, const ConfirmedDeletions& confirmed);

}  // namespace sky::sync
