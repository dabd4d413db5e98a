#include "tree_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "copy_meta.h"
#include "diag.h"
#include "sys_handles.h"
#include "sys_result.h"

namespace sky::localfs {

namespace {

// A name beside the destination that no other copy uses.
std::string TempName() {
    static const std::string s_strPrefix = ".skyloft-put." + std::to_string(getpid()) + ".";
    static std::atomic<unsigned> s_iNext{0};
    return s_strPrefix + std::to_string(s_iNext++);
}

// A fresh temporary entry in iDir made by `make` (0 or -errno), retried
// while the name is taken.
template <typename Make>
int MakeTemp(int iDir, std::string& strName, Make make) {
    for (;;) {
        strName = TempName();
        int rc = make(strName.c_str());
        if (rc != -EEXIST) return rc;
    }
}

// Moves a complete temporary entry over its real name, or drops it.
int Commit(int rc, int iDir, const std::string& strTemp, const char* pszName, int iUnlinkFlags) {
    if (rc == 0 && renameat(iDir, strTemp.c_str(), iDir, pszName) != 0) rc = ErrnoResult();
    if (rc != 0) unlinkat(iDir, strTemp.c_str(), iUnlinkFlags);
    return rc;
}

// The content takes the real name only once it is complete and on the
// disk, so that a crash leaves the entry that was there or the whole new
// file, never part of one under the name; an entry of that name stays as
// it is until then.
int CopyFile(int src, const struct stat& st, int iDestDir, const char* pszName) {
    const int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd dst;
    std::string strTemp;
    int rc = MakeTemp(iDestDir, strTemp, [&](const char* pszTemp) {
        dst.reset(RetryEintr([&] { return openat(iDestDir, pszTemp, kFlags, 0600); }));
        return dst.valid() ? 0 : ErrnoResult();
    });
    if (rc != 0) return rc;
    rc = CopyContent(src, dst.get());
    if (rc == 0) rc = CopyAttributes(src, dst.get(), st);
    if (rc == 0 && fsync(dst.get()) != 0) rc = ErrnoResult();
    rc = Commit(rc, iDestDir, strTemp, pszName, 0);
    if (rc == 0) fsync(iDestDir);
    return rc;
}

int CopyLinkAttributes(int iDir, const char* pszName, const struct stat& st) {
    if (fchownat(iDir, pszName, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0 && errno != EPERM)
        return ErrnoResult();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return utimensat(iDir, pszName, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : ErrnoResult();
}

int CopyLink(int iSrcDir, const char* pszSrcName, const struct stat& st, int iDestDir, const char* pszName) {
    std::vector<char> target(static_cast<size_t>(st.st_size) + 2);
    ssize_t n = readlinkat(iSrcDir, pszSrcName, target.data(), target.size());
    if (n < 0) return ErrnoResult();
    // The link changed under us: its target no longer fits.
    if (static_cast<size_t>(n) >= target.size()) return -EAGAIN;
    target[static_cast<size_t>(n)] = '\0';
    // A new name is used at once; an existing entry is replaced by rename.
    std::string strTemp = pszName;
    int rc = symlinkat(target.data(), iDestDir, pszName) == 0 ? 0 : ErrnoResult();
    if (rc == -EEXIST)
        rc = MakeTemp(iDestDir, strTemp, [&](const char* pszTemp) {
            return symlinkat(target.data(), iDestDir, pszTemp) == 0 ? 0 : ErrnoResult();
        });
    if (rc != 0) return rc;
    rc = CopyLinkAttributes(iDestDir, strTemp.c_str(), st);
    if (strTemp != pszName) return Commit(rc, iDestDir, strTemp, pszName, 0);
    if (rc != 0) unlinkat(iDestDir, pszName, 0);
    return rc;
}

int CopyFolder(int src, const struct stat& st, int iDestDir, const char* pszName);

// The directory's own type report spares a status call for most entries.
int CopyChild(int iSrcDir, const char* pszName, unsigned char d_type, int iDestDir) {
    struct stat st;
    if (d_type == DT_LNK || d_type == DT_UNKNOWN) {
        if (fstatat(iSrcDir, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrnoResult();
        if (S_ISLNK(st.st_mode)) return CopyLink(iSrcDir, pszName, st, iDestDir, pszName);
        d_type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (d_type != DT_REG && d_type != DT_DIR) {
        // Pipes, sockets and devices never take part in the tree.
        SKY_DIAG("Skip %s\n", pszName);
        return 0;
    }
    int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (d_type == DT_DIR ? O_DIRECTORY : 0);
    UniqueFd src(RetryEintr([&] { return openat(iSrcDir, pszName, flags); }));
    if (!src.valid()) return ErrnoResult();
    if (fstat(src.get(), &st) != 0) return ErrnoResult();
    if (S_ISDIR(st.st_mode)) return CopyFolder(src.get(), st, iDestDir, pszName);
    if (S_ISREG(st.st_mode)) return CopyFile(src.get(), st, iDestDir, pszName);
    return 0;
}

int CopyChildren(int src, int dst) {
    // The stream takes a descriptor of its own, so `src` stays usable.
    UniqueFd dup(fcntl(src, F_DUPFD_CLOEXEC, 0));
    if (!dup.valid()) return ErrnoResult();
    UniqueDir dir(fdopendir(dup.get()));
    if (!dir) return ErrnoResult();
    dup.release();
    for (;;) {
        errno = 0;
        struct dirent* pEntry = readdir(dir.get());
        if (!pEntry) return errno ? ErrnoResult() : 0;
        if (strcmp(pEntry->d_name, ".") == 0 || strcmp(pEntry->d_name, "..") == 0) continue;
        int rc = CopyChild(src, pEntry->d_name, pEntry->d_type, dst);
        if (rc != 0) return rc;
    }
}

// An existing folder of that name takes the copied entries beside its own.
int OpenOrMakeFolder(int iDestDir, const char* pszName, UniqueFd& out) {
    if (mkdirat(iDestDir, pszName, 0700) != 0 && errno != EEXIST) return ErrnoResult();
    out.reset(RetryEintr([&] { return openat(iDestDir, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    return out.valid() ? 0 : ErrnoResult();
}

int CopyFolder(int src, const struct stat& st, int iDestDir, const char* pszName) {
    UniqueFd dst;
    int rc = OpenOrMakeFolder(iDestDir, pszName, dst);
    if (rc == 0) rc = CopyChildren(src, dst.get());
    if (rc == 0) rc = CopyAttributes(src, dst.get(), st);
    return rc;
}

}  // namespace

int CopyInto(const char* pszSource, int iDestDir, const char* pszName) {
    UniqueFd src(RetryEintr([&] { return open(pszSource, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
    if (!src.valid()) return ErrnoResult();
    struct stat st;
    if (fstat(src.get(), &st) != 0) return ErrnoResult();
    if (S_ISDIR(st.st_mode)) return CopyFolder(src.get(), st, iDestDir, pszName);
    if (S_ISREG(st.st_mode)) return CopyFile(src.get(), st, iDestDir, pszName);
    return -EMEDIUMTYPE;
}

}  // namespace sky::localfs
