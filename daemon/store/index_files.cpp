// The lock file, the database file's creation and mode, moving aside.
#include "index_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "index.h"

namespace sky::sync::index_files {

const char* const kCompanions[2] = {"-wal", "-shm"};

namespace {

const mode_t kMode = 0600;
// Far more than will ever be set aside; a bound, not a limit in practice.
const int kMaxAside = 10000;

// Any error but ENOENT counts as existing, so a name that cannot be examined is not taken for
// free. lstat makes a dangling link count as well.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The user's own, whatever the umask was or an older file had.
int Tighten(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return ErrnoResult();
    // Directories, devices and pipes are refused before their mode is touched.
    if (!S_ISREG(st.st_mode)) return -EINVAL;
    if ((st.st_mode & 07777) == kMode) return 0;
    return fchmod(fd, kMode) == 0 ? 0 : ErrnoResult();
}

// Tightens a file that may be absent.
int TightenIfThere(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return errno == ENOENT ? 0 : ErrnoResult();
    return Tighten(fd.get());
}

// A rename that never replaces; where the file system cannot say so
// itself, the check before is enough, since the lock keeps others out.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These two mean that the file system lacks the flag or the kernel lacks the call; other
    // errors are real failures and do not reach the plain rename.
    if (errno != EINVAL && errno != ENOSYS) return ErrnoResult();
    if (Exists(to)) return -EEXIST;
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : ErrnoResult();
}

// All three names must be free so that a set keeps one number: a lone ".bad.1-wal" makes the next
// set use 2.
bool Free(const std::string& base) {
    return !Exists(base) && !Exists(base + kCompanions[0]) && !Exists(base + kCompanions[1]);
}

// Companions move before the database, so stopping halfway cannot leave the old log beside a fresh
// database. Renames already done are not undone when a later one fails.
int MoveSet(const std::string& path, bool with_database, std::string& moved_to) {
    for (int n = 1; n <= kMaxAside; ++n) {
        const std::string base = path + ".bad." + std::to_string(n);
        if (!Free(base)) continue;
        for (const char* suffix : kCompanions) {
            if (!Exists(path + suffix)) continue;
            int rc = RenameNoReplace(path + suffix, base + suffix);
            if (rc != 0) return rc;
            // Names the first companion moved, for when the database stays; otherwise the
            // database's new name replaces it below.
            if (moved_to.empty()) moved_to = base + suffix;
        }
        if (with_database) {
            int rc = RenameNoReplace(path, base);
            if (rc != 0) return rc;
            moved_to = base;
        }
        return SyncFolderOf(path);
    }
    return -EEXIST;
}

}  // namespace

int TakeLock(const std::string& path, UniqueFd& lock) {
    const std::string name = path + ".lock";
    UniqueFd fd(open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kMode));
    if (!fd.valid()) return ErrnoResult();
    if (RetryEintr([&] { return flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0)
        return errno == EWOULDBLOCK ? kIndexInUse : ErrnoResult();
    int rc = Tighten(fd.get());
    if (rc != 0) return rc;
    // Handed over only now: on any earlier return the local descriptor closes, which also drops
    // the lock.
    lock = std::move(fd);
    return 0;
}

int EnsureDatabaseFile(const std::string& path, bool& created) {
    created = false;
    // O_EXCL makes creation and the answer in `created` one step. A symbolic link fails here with
    // EEXIST, then the second open refuses it with ELOOP.
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kMode));
    if (fd.valid()) {
        created = true;
    } else {
        if (errno != EEXIST) return ErrnoResult();
        fd.reset(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!fd.valid()) return ErrnoResult();
    }
    int rc = Tighten(fd.get());
    for (const char* suffix : kCompanions)
        if (rc == 0) rc = TightenIfThere(path + suffix);
    return rc;
}

int MoveAside(const std::string& path, std::string& moved_to) {
    moved_to.clear();
    return MoveSet(path, true, moved_to);
}

int MoveAsideCompanions(const std::string& path, std::string& moved_to) {
    moved_to.clear();
    // No companions is the ordinary case: 0, with `moved_to` left empty.
    if (!Exists(path + kCompanions[0]) && !Exists(path + kCompanions[1])) return 0;
    return MoveSet(path, false, moved_to);
}

int SyncFolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    // "index" gives ".", "/index" gives "/", and "/a/index" gives "/a".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return ErrnoResult();
    return fsync(fd.get()) == 0 ? 0 : ErrnoResult();
}

}  // namespace sky::sync::index_files
