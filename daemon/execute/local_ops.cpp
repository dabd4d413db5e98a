/*
 * Reaches entries of the sync folder by opening the parent folder and then acting on the last name
 * relative to that descriptor. OpenParent does the first half for the calls that look at, open,
 * rename or create an entry, so they share its path checks and its refusal to recreate the root.
 * NodeOfStat and AsPlanned turn a status into a node and compare one with a planned node.
 * FitsOnDisk checks lengths only and touches no disk.
 */
#include "local_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "names.h"
#include "tree_dirs.h"

namespace sky::sync {

namespace {

const mode_t kFolderMode = 0777;  // narrowed by the creation mask

}  // namespace

int OpenParent(const std::string& root, const std::string& path, UniqueFd& out, std::string& name) {
    // Refuses the empty path and "/" itself, since the sync folder has no parent within the tree.
    if (path.size() < 2 || path.front() != '/') return -EINVAL;
    name = std::string(LastComponent(path));
    // "." and ".." would name the opened folder or the one above it, not an entry inside.
    if (name.empty() || name == "." || name == "..") return -EINVAL;
    struct stat st;
    // The sync folder first, without creating it: gone is gone.
    if (lstat(root.c_str(), &st) != 0) return ErrnoResult();
    // lstat does not follow links, so a link in place of the sync folder counts as gone too.
    if (!S_ISDIR(st.st_mode)) return -ENOENT;
    return sky::localfs::OpenTreeFolder(root.c_str(), std::string(ParentPath(path)).c_str(), false, out);
}

int StatInTree(const std::string& root, const std::string& path, struct stat& st) {
    UniqueFd parent;
    std::string name;
    int rc = OpenParent(root, path, parent, name);
    if (rc != 0) return rc;
    return fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : ErrnoResult();
}

int OpenFileInTree(const std::string& root, const std::string& path, UniqueFd& out, struct stat& st) {
    UniqueFd parent;
    std::string name;
    int rc = OpenParent(root, path, parent, name);
    if (rc != 0) return rc;
    UniqueFd fd(openat(parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // The status comes from the open descriptor, so it describes the very file that will be read,
    // even if the name is reused meanwhile.
    if (!fd.valid() || fstat(fd.get(), &st) != 0) return ErrnoResult();
    if (!S_ISREG(st.st_mode)) return -EINVAL;
    out = std::move(fd);
    return 0;
}

int FitsOnDisk(const std::string& root, const std::string& path) {
    // PATH_MAX counts the closing null byte, so a total equal to it is already too long.
    if (root.size() + path.size() >= PATH_MAX) return -ENAMETOOLONG;
    for (size_t at = 0; at < path.size();) {
        size_t end = path.find('/', at + 1);
        if (end == std::string::npos) end = path.size();
        // `at` stands on the slash before the name: for "/ab/c", 3 - 0 - 1 gives 2, then 5 - 3 - 1
        // gives 1.
        if (end - at - 1 > NAME_MAX) return -ENAMETOOLONG;
        at = end;
    }
    return 0;
}

LocalNode NodeOfStat(const std::string& path, const struct stat& st) {
    LocalNode node;
    node.path = path;
    // Whatever is not a folder becomes a File, links and devices included, so callers that need a
    // regular file must check the mode themselves.
    node.kind = S_ISDIR(st.st_mode) ? NodeKind::Folder : NodeKind::File;
    node.inode = st.st_ino;
    node.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    node.mtime_ns = MtimeNs(st);
    if (!S_ISDIR(st.st_mode)) node.ctime_ns = CtimeNs(st);
    return node;
}

bool AsPlanned(const LocalNode& planned, const struct stat& st) {
    // A folder's times change as entries come and go in it, so only kind and inode count.
    if (planned.kind == NodeKind::Folder) return S_ISDIR(st.st_mode) && planned.inode == st.st_ino;
    return S_ISREG(st.st_mode) && planned.inode == st.st_ino && planned.size == st.st_size &&
           planned.mtime_ns == MtimeNs(st) && planned.ctime_ns == CtimeNs(st);
}

int RenameInTree(const std::string& root, const std::string& from, const std::string& to) {
    UniqueFd from_dir, to_dir;
    std::string from_name, to_name;
    int rc = OpenParent(root, from, from_dir, from_name);
    if (rc == 0) rc = OpenParent(root, to, to_dir, to_name);
    if (rc != 0) return rc;
    // Never over an entry that is there, whoever put it there.
    if (renameat2(from_dir.get(), from_name.c_str(), to_dir.get(), to_name.c_str(), RENAME_NOREPLACE) != 0)
        return ErrnoResult();
    fsync(to_dir.get());
    // A rename within one folder changes that folder alone, and one sync covers it.
    if (ParentPath(from) != ParentPath(to)) fsync(from_dir.get());
    return 0;
}

int MakeFolderInTree(const std::string& root, const std::string& path) {
    UniqueFd parent;
    std::string name;
    int rc = OpenParent(root, path, parent, name);
    if (rc != 0) return rc;
    if (mkdirat(parent.get(), name.c_str(), kFolderMode) != 0) {
        if (errno != EEXIST) return ErrnoResult();
        struct stat st;
        if (fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrnoResult();
        // The creation is tried first and the entry looked at only on a clash. A link to a folder
        // is still in the way, as it is not followed.
        return S_ISDIR(st.st_mode) ? 0 : -EEXIST;
    }
    fsync(parent.get());
    return 0;
}

}  // namespace sky::sync
