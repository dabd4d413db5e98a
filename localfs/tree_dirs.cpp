/*
 * Opens a folder one component at a time, each openat relative to the descriptor of the folder
 * before it. OpenTreeFolder walks the root with links followed, then the relative path with
 * O_NOFOLLOW, carrying one descriptor through both. The caller's descriptor is replaced only when
 * both walks succeed, though folders created before a failure remain.
 */
#include "tree_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace sky::localfs {

namespace {

const mode_t kFolderMode = 0777;  // narrowed by the creation mask

// Steps from the folder `dir` into its entry `name`.
int Step(UniqueFd& dir, const std::string& name, bool bFollow, bool bCreate) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (bFollow ? 0 : O_NOFOLLOW);
    int fd = RetryEintr([&] { return openat(dir.get(), name.c_str(), flags); });
    if (fd < 0 && errno == ENOENT && bCreate) {
        // EEXIST means someone else made the entry in between; reopening with the same flags still
        // rejects a link where links are not followed.
        if (mkdirat(dir.get(), name.c_str(), kFolderMode) != 0 && errno != EEXIST) return ErrnoResult();
        fd = RetryEintr([&] { return openat(dir.get(), name.c_str(), flags); });
    }
    if (fd < 0) return ErrnoResult();
    dir.reset(fd);
    return 0;
}

int Walk(UniqueFd& dir, const char* pszPath, bool bFollow, bool bCreate) {
    std::string path(pszPath);
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string name = path.substr(i, j - i);
        i = j + 1;
        // Empty parts come from leading, doubled or trailing slashes: "/a//b/./" takes just the
        // steps "a" and "b".
        if (name.empty() || name == ".") continue;
        int rc = Step(dir, name, bFollow, bCreate);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

int OpenTreeFolder(const char* pszRoot, const char* pszRel, bool bCreate, UniqueFd& out) {
    const char* pszStart = pszRoot[0] == '/' ? "/" : ".";
    UniqueFd dir(open(pszStart, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return ErrnoResult();
    int rc = Walk(dir, pszRoot, true, bCreate);
    if (rc == 0) rc = Walk(dir, pszRel, false, bCreate);
    if (rc == 0) out = std::move(dir);
    return rc;
}

}  // namespace sky::localfs
