// The default sync folder, made on the very first start only.
#pragma once

namespace sky::sync {

// No index in the configuration folder yet: the engine has never
// committed a pass for this user.
bool IsFirstStart(int conf_dir_fd);

// Creates "skyloft-dropbox" in the home folder, mode 0700, when nothing of
// that name is there. Only for the first start: later, a sync folder that
// has gone (a disk not mounted, a rename) must read as "NoFolder", never be
// made again empty. 1 when created, 0 when something was there, or a
// negative errno.
int CreateDefaultSyncFolder(int home_dir_fd);

}  // namespace sky::sync
