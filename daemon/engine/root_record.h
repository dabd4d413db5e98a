// Which folder the index describes: the sync folder's path and identity
// (device and inode) when it was last scanned, kept beside the index as
// "sync_root" in the configuration folder. Another folder in its place, or
// another folder named in the settings, is never compared with what was
// agreed for the old one: that would read every file as deleted.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace sky::sync {

struct RootRecord {
    std::string path;
    uint64_t dev = 0;
    uint64_t inode = 0;

    bool operator==(const RootRecord& o) const { return path == o.path && dev == o.dev && inode == o.inode; }
    bool operator!=(const RootRecord& o) const { return !(*this == o); }
};

// 0; -ENOENT when there is none; -EINVAL when it cannot be read as one;
// -EACCES for a link or a file not the user's.
int ReadRootRecord(int conf_dir_fd, uid_t uid, RootRecord& out);
// Written whole or not at all (a new file renamed over the old), 0600.
int WriteRootRecord(int conf_dir_fd, const RootRecord& record);

}  // namespace sky::sync
