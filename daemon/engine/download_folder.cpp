// The folder downloads land in, made and checked before every pass: in a
// share others may write to, what stands at its name may be another user's
// (a link to her folder, her own folder). Only a folder of the user's own,
// mode 0700, reached without following a link, is used; anything else is
// taken out of the way first, never written into.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "exclusion.h"
#include "sync_engine.h"

namespace sky::sync {

namespace {

UniqueFd OpenFolder(int root_fd) {
    return UniqueFd(openat(root_fd, kDownloadFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Another user's folder in its place goes, whole, into the new one, where
// the fixed rules keep it out of both trees and no one but the user reaches it.
bool PutAside(int root_fd) {
    const std::string aside = std::string(kDownloadFolder) + "." + std::to_string(getpid()) + ".foreign";
    if (renameat(root_fd, kDownloadFolder, root_fd, aside.c_str()) != 0) return false;
    if (mkdirat(root_fd, kDownloadFolder, 0700) != 0) return false;
    UniqueFd own = OpenFolder(root_fd);
    return own.valid() && renameat(root_fd, aside.c_str(), own.get(), "foreign") == 0;
}

}  // namespace

UniqueFd OwnDownloadFolder(int root_fd, uid_t uid) {
    if (mkdirat(root_fd, kDownloadFolder, 0700) != 0 && errno != EEXIST) return UniqueFd();
    UniqueFd fd = OpenFolder(root_fd);
    if (!fd.valid() && (errno == ELOOP || errno == ENOTDIR)) {
        // A link or a file: removed itself, nothing it leads to.
        if (unlinkat(root_fd, kDownloadFolder, 0) != 0 || mkdirat(root_fd, kDownloadFolder, 0700) != 0)
            return UniqueFd();
        fd = OpenFolder(root_fd);
    }
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0) return UniqueFd();
    if (st.st_uid != uid) {
        fd.reset();
        if (!PutAside(root_fd)) return UniqueFd();
        fd = OpenFolder(root_fd);
        if (!fd.valid() || fstat(fd.get(), &st) != 0 || st.st_uid != uid) return UniqueFd();
    }
    if ((st.st_mode & 07777) != 0700 && fchmod(fd.get(), 0700) != 0) return UniqueFd();
    return fd;
}

}  // namespace sky::sync
