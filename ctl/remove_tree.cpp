/*
 * Deletes a tree depth first, working from open folder descriptors instead of full paths. RemoveAt
 * tries a plain unlink and, for a folder, passes the opened descriptor to EmptyFolder, which calls
 * RemoveAt on each entry. The first error is remembered while the remaining entries are still
 * tried.
 */
#include "remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "sys_handles.h"
#include "sys_result.h"

namespace {

// Deeper trees than this are left in place (a user could nest folders
// until the controller runs out of descriptors or stack).
constexpr int kMaxDepth = 256;

int RemoveAt(int dirFd, const char* name, int depth);

int EmptyFolder(sky::UniqueFd fd, int depth) {
    sky::UniqueDir dir(fdopendir(fd.get()));
    if (!dir) return sky::ErrnoResult();
    fd.release();  // the stream owns it now
    int result = 0;
    for (;;) {
        // readdir returns null at the end and on error alike; only errno separates them.
        errno = 0;
        dirent* e = readdir(dir.get());
        if (!e) {
            if (errno != 0 && result == 0) result = sky::ErrnoResult();
            break;
        }
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        int rc = RemoveAt(dirfd(dir.get()), e->d_name, depth + 1);
        if (rc != 0 && result == 0) result = rc;
    }
    return result;
}

int RemoveAt(int dirFd, const char* name, int depth) {
    if (unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) return 0;
    // Linux reports EISDIR for unlinking a folder, POSIX allows EPERM; other errors are final.
    if (errno != EISDIR && errno != EPERM) return sky::ErrnoResult();
    // The top entry has depth 0, so folders at depths 0 to 255 are opened and one at 256 gives
    // -ELOOP.
    if (depth >= kMaxDepth) return -ELOOP;
    sky::UniqueFd fd(openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return errno == ENOENT ? 0 : sky::ErrnoResult();
    int rc = EmptyFolder(std::move(fd), depth);
    // An error from inside wins over the "not empty" it causes here.
    if (unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return rc;
    return rc != 0 ? rc : sky::ErrnoResult();
}

}  // namespace

int Remove_Tree_At(int iDirFd, const char* pszName) { return RemoveAt(iDirFd, pszName, 0); }
