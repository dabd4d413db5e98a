/*
 * Copies an open file's bytes onto another, then its owner, extended attributes, mode and times,
 * all through descriptors. CopyContent lets the kernel move the data and turns to a read and write
 * loop if the very first call is refused. CopyAttributes applies the caller's stat in a fixed
 * order and stops at the first failure; an owner or attribute that the target cannot hold or the
 * process may not set is passed over. The content must come first, because a later write would
 * move the modification time again.
 */
#include "copy_meta.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sys_result.h"

namespace sky::localfs {

namespace {

const size_t kKernelChunk = size_t(1) << 30;
const size_t kBufferSize = size_t(1) << 20;

// copy_file_range refuses some pairs of file systems and some kinds of
// file; the plain loop then does the work.
bool KernelCopyRefused(int e) {
    return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EBADF || e == EPERM;
}

int ReadWriteCopy(int src, int dst) {
    std::vector<char> buf(kBufferSize);
    for (;;) {
        ssize_t n = RetryEintr([&] { return read(src, buf.data(), buf.size()); });
        if (n < 0) return ErrnoResult();
        if (n == 0) return 0;
        int rc = WriteAll(dst, buf.data(), static_cast<size_t>(n));
        if (rc != 0) return rc;
    }
}

// Setting what the target file system or the process cannot hold is not a
// failure of the copy.
bool Unsupported(int e) { return e == ENOTSUP || e == EOPNOTSUPP || e == EPERM || e == EACCES; }

// Asks for the size, then fetches. ERANGE means the list grew in between, so both steps run again.
// A file system without attributes gives an empty list.
int ReadList(int fd, std::vector<char>& names) {
    for (;;) {
        ssize_t n = flistxattr(fd, nullptr, 0);
        if (n < 0) return Unsupported(errno) ? 0 : ErrnoResult();
        names.resize(static_cast<size_t>(n));
        if (n == 0) return 0;
        n = flistxattr(fd, names.data(), names.size());
        if (n >= 0) {
            names.resize(static_cast<size_t>(n));
            return 0;
        }
        if (errno != ERANGE) return ErrnoResult();
    }
}

int CopyOneXattr(int src, int dst, const char* pszName) {
    for (;;) {
        ssize_t n = fgetxattr(src, pszName, nullptr, 0);
        // ENODATA means the attribute went away after the names were listed, so there is nothing
        // to copy.
        if (n < 0) return errno == ENODATA ? 0 : ErrnoResult();
        std::vector<char> value(static_cast<size_t>(n));
        n = fgetxattr(src, pszName, value.data(), value.size());
        if (n < 0 && errno == ERANGE) continue;
        if (n < 0) return errno == ENODATA ? 0 : ErrnoResult();
        if (fsetxattr(dst, pszName, value.data(), static_cast<size_t>(n), 0) == 0) return 0;
        return Unsupported(errno) ? 0 : ErrnoResult();
    }
}

int CopyXattrs(int src, int dst) {
    std::vector<char> names;
    int rc = ReadList(src, names);
    // The names lie one after another, each ended by a NUL: "user.a" at 0 puts the next one at 7.
    for (size_t i = 0; rc == 0 && i < names.size(); i += strlen(&names[i]) + 1) rc = CopyOneXattr(src, dst, &names[i]);
    return rc;
}

int CopyOwner(int dst, const struct stat& st) {
    if (fchown(dst, st.st_uid, st.st_gid) == 0) return 0;
    if (errno != EPERM) return ErrnoResult();
    // Not allowed to give the file away: keep at least the group if we may.
    if (fchown(dst, static_cast<uid_t>(-1), st.st_gid) == 0 || errno == EPERM) return 0;
    return ErrnoResult();
}

}  // namespace

int CopyContent(int src, int dst) {
    bool bAny = false;
    for (;;) {
        ssize_t n = RetryEintr([&] { return copy_file_range(src, nullptr, dst, nullptr, kKernelChunk, 0); });
        if (n == 0) return 0;
        if (n > 0) {
            bAny = true;
            continue;
        }
        // Once bytes have moved, an error is reported instead of starting the plain loop.
        if (!bAny && KernelCopyRefused(errno)) return ReadWriteCopy(src, dst);
        return ErrnoResult();
    }
}

int CopyAttributes(int src, int dst, const struct stat& st) {
    int rc = CopyOwner(dst, st);
    if (rc == 0) rc = CopyXattrs(src, dst);
    // The mode follows the owner because changing the owner can clear the set-user-ID and
    // set-group-ID bits. The mask keeps those bits and drops the file type: 0100644 gives 0644.
    if (rc == 0 && fchmod(dst, st.st_mode & 07777) != 0) rc = ErrnoResult();
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (rc == 0 && futimens(dst, times) != 0) rc = ErrnoResult();
    return rc;
}

}  // namespace sky::localfs
