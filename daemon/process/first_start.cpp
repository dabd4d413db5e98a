/*
 * Tells a first start by the missing index, and makes the default folder relative to an open home
 * descriptor without replacing anything of that name.
 */
#include "first_start.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "onedrive_setting.h"
#include "sys_result.h"
#include "user_conf.h"

namespace sky::sync {

bool IsFirstStart(int conf_dir_fd) {
    struct stat st;
    // Any failure but ENOENT counts as "not first", so an unreadable folder is not taken for a new
    // user.
    return fstatat(conf_dir_fd, conf::kIndex, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

int CreateDefaultSyncFolder(int home_dir_fd) {
    if (mkdirat(home_dir_fd, SZ_NAME_DEFDIR, 0700) != 0) return errno == EEXIST ? 0 : ErrnoResult();
    // The umask may have taken bits away, never added them; 0700 exactly.
    UniqueFd dir(openat(home_dir_fd, SZ_NAME_DEFDIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid() || fchmod(dir.get(), 0700) != 0) return ErrnoResult();
    return 1;
}

}  // namespace sky::sync
