// mkdir -p without a shell.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "sys_handles.h"
#include "sys_result.h"

namespace sky {

namespace {

// mkdir, where an existing folder counts as made.
int MakeOne(const std::string& path, mode_t mode) {
    if (mkdir(path.c_str(), mode) == 0) return 0;
    if (errno != EEXIST) return ErrnoResult();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return ErrnoResult();
    return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
}

// The path without its last component ("" when there is none above it).
std::string ParentOf(const std::string& path) {
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return "";
    size_t slash = path.rfind('/', end);
    if (slash == std::string::npos) return "";
    size_t keep = path.find_last_not_of('/', slash);
    return keep == std::string::npos ? "/" : path.substr(0, keep + 1);
}

int Make(const std::string& path, mode_t mode) {
    int rc = MakeOne(path, mode);
    if (rc != -ENOENT) return rc;
    std::string parent = ParentOf(path);
    if (parent.empty() || parent == "/") return rc;
    rc = Make(parent, mode);
    return rc != 0 ? rc : MakeOne(path, mode);
}

}  // namespace

int MakeDirs(const char* pszPath, mode_t mode) {
    if (!pszPath || !*pszPath) return -EINVAL;
    return Make(pszPath, mode);
}

}  // namespace sky
