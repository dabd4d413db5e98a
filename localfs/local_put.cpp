// Filling the tree: folders with their ancestors, and files moved or copied
// in after a free-space check.
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "diag.h"
#include "localfsm.h"
#include "tree_copy.h"
#include "tree_dirs.h"

using sky::localfs::CopyInto;
using sky::localfs::OpenTreeFolder;

namespace {

// POSIX dirname and basename may write into their argument.
std::string DirnameOf(const std::string& path) {
    std::string work(path);
    return dirname(&work[0]);
}

std::string BasenameOf(const std::string& path) {
    std::string work(path);
    return basename(&work[0]);
}

// A name usable relative to a folder descriptor.
bool IsEntryName(const std::string& name) { return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos; }

// Moves the file into place so that a crash leaves either the old entry or
// the whole new one: its content reaches the disk before the rename, and the
// rename before the call returns. False when the rename failed.
bool MoveDurably(int iSourceDir, const char* pszSource, int iParent, const char* pszName) {
    sky::UniqueFd src(openat(iSourceDir, pszSource, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (src.valid()) fsync(src.get());
    if (renameat(iSourceDir, pszSource, iParent, pszName) != 0) return false;
    fsync(iParent);
    return true;
}

// A path the copy can take for the name below the folder descriptor, one
// that does not go through the folder's name.
std::string SourceName(int iSourceDir, const char* pszName) {
    if (iSourceDir == AT_FDCWD) return pszName;
    return "/proc/self/fd/" + std::to_string(iSourceDir) + "/" + pszName;
}

}  // namespace

int LocalFSM::Mkdir(const char* pszPath, std::string& str_error) {
    std::string strPhy = std::string(pszRootPath) + pszPath;
    SKY_DIAG("Mkdir %s\n", strPhy.c_str());
    sky::UniqueFd dir;
    int rc = OpenTreeFolder(pszRootPath, pszPath, true, dir);
    if (rc == 0) return 0;
    str_error = strerror(-rc);
    SKY_DIAG("mkdir %s error: %s\n", strPhy.c_str(), str_error.c_str());
    return rc;
}

int LocalFSM::GetRemainingSpace(long long* piRemaining) {
    struct statvfs vfs;
    if (statvfs(pszRootPath, &vfs) != 0) {
        int rc = sky::ErrnoResult();
        SKY_DIAG("statvfs error %s\n", strerror(-rc));
        return rc;
    }
    *piRemaining = static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_frsize);
    return 0;
}

void LocalFSM::SetRenameEnable(bool bEnable) {
    bEnableRename = bEnable;
    SKY_DIAG("Set Rename %s\n", bEnable ? "Enable" : "Disable");
}

int LocalFSM::Put(const char* pszSource, const char* pszDestPath) { return PutAt(AT_FDCWD, pszSource, pszDestPath); }

int LocalFSM::PutAt(int iSourceDir, const char* pszSource, const char* pszDestPath) {
    std::string strPhy = std::string(pszRootPath) + pszDestPath;
    SKY_DIAG("szTemp %s\n", strPhy.c_str());
    SKY_DIAG("szDirname %s\n", DirnameOf(strPhy).c_str());
    std::string strName = BasenameOf(pszDestPath);
    sky::UniqueFd parent;
    // A failure here shows as the failure of the move or the copy below.
    int iParentRc = IsEntryName(strName) ? OpenTreeFolder(pszRootPath, DirnameOf(pszDestPath).c_str(), true, parent)
                                         : -EINVAL;
    if (bEnableRename && iParentRc == 0 && MoveDurably(iSourceDir, pszSource, parent.get(), strName.c_str())) return 0;
    struct stat st;
    if (fstatat(iSourceDir, pszSource, &st, 0) != 0) return sky::ErrnoResult();
    long long iRemaining = 0;
    int rc = GetRemainingSpace(&iRemaining);
    if (rc != 0) return rc;
    if (st.st_size >= iRemaining) return -ENOSPC;
    rc = iParentRc != 0 ? iParentRc : CopyInto(SourceName(iSourceDir, pszSource).c_str(), parent.get(), strName.c_str());
    if (rc == 0) return 0;
    SKY_DIAG("%s\n", strerror(-rc));
    SKY_DIAG("Copy file error\n");
    return rc;
}
