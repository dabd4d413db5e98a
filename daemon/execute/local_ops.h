// Single changes of the sync folder, made without following a link
// anywhere below it: each path is reached one folder at a time from the
// sync folder itself, which must exist (nothing here creates it again).
#pragma once

#include <sys/stat.h>

#include <string>

#include "file_times.h"
#include "sys_result.h"
#include "tree.h"

namespace sky::sync {

// The folder that holds `path` (relative, "/a/b" -> "/a"), opened. 0 or a
// negative errno (-ENOENT when it, or the sync folder, is not there).
int OpenParent(const std::string& root, const std::string& path, UniqueFd& out, std::string& name);

// The status of `path` itself (a link is not followed). 0 or a negative errno.
int StatInTree(const std::string& root, const std::string& path, struct stat& st);

// Opens the regular file `path` for reading: a link in its place is not
// followed, a FIFO or device not waited on; anything but a regular file is
// -EINVAL. 0 (with the file's status) or a negative errno.
int OpenFileInTree(const std::string& root, const std::string& path, UniqueFd& out, struct stat& st);

// -ENAMETOOLONG when a name of `path`, or the whole path below `root`, is
// longer than the disk takes; else 0.
int FitsOnDisk(const std::string& root, const std::string& path);

// A node as the scanner would make it (without a hash).
LocalNode NodeOfStat(const std::string& path, const struct stat& st);

// The entry is still the one planned: same kind and inode, and for a file
// the same size and mtime.
bool AsPlanned(const LocalNode& planned, const struct stat& st);

// Renames `from` to `to` (both relative), never over an entry: -EEXIST
// when something is at `to`. 0 or a negative errno; the folders are synced
// to disk after.
int RenameInTree(const std::string& root, const std::string& from, const std::string& to);

// Creates the folder `path`, whose parent must exist. 0 (also when a
// folder is there already) or a negative errno.
int MakeFolderInTree(const std::string& root, const std::string& path);

}  // namespace sky::sync
