/*
 * Opens, reads and replaces files in a user's folder relative to open folder descriptors, so that
 * a path swapped meanwhile cannot redirect a later step. The opening helpers refuse links at the
 * final name and check type and owner on the descriptor they got. Reads go through OpenUserFile;
 * writes fill a temporary file and rename it into place.
 */
#include "user_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "plinth.h"
#include "user_conf.h"

namespace {

// O_NOFOLLOW guards only the last part of a path, so a name such as "a/b" could still pass through
// a link at a, and ".." would leave the folder.
bool IsComponent(const char* name) {
    return name && *name && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && !strchr(name, '/');
}

// A link (or a non-folder) where a folder or file should be is refused.
int LinkOrOdd(int err) { return err == ELOOP || err == ENOTDIR ? -EACCES : -err; }

// A folder of the open folder iDirFd, reached without following a link.
int OpenDirNoFollow(int iDirFd, const char* pszName, uid_t uid, bool bRequireOwner, sky::UniqueFd& out) {
    out.reset(openat(iDirFd, pszName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!out.valid()) return LinkOrOdd(errno);
    // The owner is read from the open descriptor, not by name, so it is that of the very folder
    // the caller will use.
    struct stat st;
    if (fstat(out.get(), &st) != 0) return sky::ErrnoResult();
    if (bRequireOwner && st.st_uid != uid) {
        out.reset();
        return -EACCES;
    }
    return 0;
}

}  // namespace

int Open_Sub_Dir(int iDirFd, const char* pszName, uid_t uid, sky::UniqueFd& out) {
    if (!IsComponent(pszName)) return -EINVAL;
    return OpenDirNoFollow(iDirFd, pszName, uid, true, out);
}

int Open_Conf_Dir_At(int iHomeFd, uid_t uid, bool bRequireOwner, sky::UniqueFd& out) {
    return OpenDirNoFollow(iHomeFd, sky::conf::kDirName, uid, bRequireOwner, out);
}

int Open_User_Conf_Dir(const char* pszUser, const char* pszHome, bool bRequireOwner, UserConfDir& out) {
    // Links are followed for the home folder itself; only the configuration folder inside it must
    // not be one.
    sky::UniqueFd home(open(pszHome, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!home.valid()) return sky::ErrnoResult();
    // The ids come before the folder is opened, because its owner check compares against out.uid.
    int rc = Plinth_Get_User_Ids(pszUser, &out.uid, &out.gid);
    if (rc != 0) return rc;
    return Open_Conf_Dir_At(home.get(), out.uid, bRequireOwner, out.fd);
}

namespace {

// A regular file of `uid` in the folder, opened without following a link;
// its size in *piSize.
int OpenUserFile(int iDirFd, const char* pszName, uid_t uid, sky::UniqueFd& fd, off_t* piSize) {
    if (!IsComponent(pszName)) return -EINVAL;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer; this way it opens and the
    // regular-file test below refuses it.
    fd.reset(openat(iDirFd, pszName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return LinkOrOdd(errno);
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return sky::ErrnoResult();
    if (!S_ISREG(st.st_mode) || st.st_uid != uid) return -EACCES;
    *piSize = st.st_size;
    return 0;
}

}  // namespace

int Read_User_File(int iDirFd, const char* pszName, uid_t uid, std::string& out, size_t iLimit) {
    sky::UniqueFd fd;
    off_t size = 0;
    int rc = OpenUserFile(iDirFd, pszName, uid, fd, &size);
    if (rc != 0) return rc;
    return sky::ReadAll(fd.get(), iLimit, out);
}

int Read_User_File_Tail(int iDirFd, const char* pszName, uid_t uid, size_t iLast, std::string& out) {
    sky::UniqueFd fd;
    off_t size = 0;
    int rc = OpenUserFile(iDirFd, pszName, uid, fd, &size);
    if (rc != 0) return rc;
    // With iLast 4096, a file of 10000 bytes is read from 5904, and one of 100 bytes from 0.
    off_t from = size > static_cast<off_t>(iLast) ? size - static_cast<off_t>(iLast) : 0;
    // The file may grow while it is read: what came after the look is left.
    out.assign(static_cast<size_t>(size - from), '\0');
    size_t got = 0;
    // pread may return less than asked, so reading goes on from got. A zero means the file has
    // shrunk, and the final resize drops the unfilled bytes.
    while (got < out.size()) {
        ssize_t n = sky::RetryEintr(
            [&] { return pread(fd.get(), &out[got], out.size() - got, from + static_cast<off_t>(got)); });
        if (n < 0) return sky::ErrnoResult();
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return 0;
}

// Readers see the old file or the complete new one, never a part. An error from the last step,
// syncing the folder, comes after the rename, so the new content is already in place then.
int Write_User_File(int iDirFd, const char* pszName, const std::string& text, uid_t uid, gid_t gid, bool bChown,
                    mode_t iMode) {
    if (!IsComponent(pszName)) return -EINVAL;
    static std::atomic<unsigned> counter{0};
    // For example ".setting.json.812.0.tmp": the process id separates processes and the counter
    // separates calls within one. O_EXCL makes a leftover of the same name an error instead of
    // reusing it.
    std::string tmp =
        std::string(".") + pszName + "." + std::to_string(getpid()) + "." + std::to_string(counter++) + ".tmp";
    sky::UniqueFd fd(openat(iDirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return sky::ErrnoResult();
    int rc = sky::WriteAll(fd.get(), text.data(), text.size());
    // The owner is set before the mode, since fchown can clear set-ID bits. Until fchmod runs, the
    // file keeps the 0600 it was created with.
    if (rc == 0 && bChown && fchown(fd.get(), uid, gid) != 0) rc = sky::ErrnoResult();
    if (rc == 0 && fchmod(fd.get(), iMode) != 0) rc = sky::ErrnoResult();
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // empty or partial file.
    if (rc == 0 && fsync(fd.get()) != 0) rc = sky::ErrnoResult();
    if (rc == 0 && renameat(iDirFd, tmp.c_str(), iDirFd, pszName) != 0) rc = sky::ErrnoResult();
    if (rc != 0) {
        unlinkat(iDirFd, tmp.c_str(), 0);
        return rc;
    }
    // The rename itself survives a crash only once the folder is on disk.
    return fsync(iDirFd) == 0 ? 0 : sky::ErrnoResult();
}
