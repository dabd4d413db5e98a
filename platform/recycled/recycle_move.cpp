// The move into a share's recycle bin, walked one component at a time from
// the share's folder so that no link anywhere on the way is followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "recycle_service.h"
#include "sys_result.h"

namespace sky::platform {

namespace {

// Numbered names stop here; a bin that full is refused with -EEXIST.
constexpr int kMaxNumber = 10000;

// A folder below `dir`, opened for walking only; -ELOOP for a link.
int OpenFolder(int dir, const std::string& name, UniqueFd& out) {
    out.reset(openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (out.valid()) return 0;
    int rc = ErrnoResult();
    struct stat st;
    // O_PATH with O_NOFOLLOW opens a link itself, which O_DIRECTORY then
    // refuses as "not a folder": say what it is.
    if (rc == -ENOTDIR && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return -ELOOP;
    return rc;
}

int ModeOf(int fd, mode_t& mode) {
    struct stat st;
    if (fstat(fd, &st) != 0) return ErrnoResult();
    mode = st.st_mode & 07777;
    return 0;
}

// The bin grants what its root grants; where others may add entries, they
// may not take away each other's.
mode_t BinMode(mode_t rootMode) {
    mode_t m = rootMode & 0777;
    if (m & (S_IWGRP | S_IWOTH)) m |= S_ISVTX;
    return m;
}

std::string Numbered(const std::string& name, int n) {
    if (n == 0) return name;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) dot = name.size();
    return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

// The folders from the share's folder down to the file's.
int WalkToFile(const RecycleTarget& t, std::vector<UniqueFd>& chain) {
    chain.emplace_back(open(t.shareRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!chain.back().valid()) return ErrnoResult();
    for (size_t i = 0; i + 1 < t.below.size(); ++i) {
        UniqueFd next;
        int rc = OpenFolder(chain.back().get(), t.below[i], next);
        if (rc != 0) return rc;
        chain.push_back(std::move(next));
    }
    return 0;
}

// The bin's folders for one move; those it had to make go again unless the
// move succeeded.
class BinFolders {
public:
    explicit BinFolders(int root) : root_(root) {}
    BinFolders(const BinFolders&) = delete;
    BinFolders& operator=(const BinFolders&) = delete;
    ~BinFolders() {
        for (size_t i = fds_.size(); i-- > 0;) {
            int parent = i == 0 ? root_ : fds_[i - 1].get();
            if (made_[i] && !keep_) unlinkat(parent, names_[i].c_str(), AT_REMOVEDIR);
        }
    }

    int Enter(const std::string& name, mode_t mode) {
        int parent = fds_.empty() ? root_ : fds_.back().get();
        UniqueFd fd;
        bool made = false;
        int rc = OpenFolder(parent, name, fd);
        if (rc == -ENOENT) {
            if (mkdirat(parent, name.c_str(), mode) == 0) made = true;
            else if (errno != EEXIST) return ErrnoResult();
            rc = OpenFolder(parent, name, fd);
        }
        if (rc != 0) {
            if (made) unlinkat(parent, name.c_str(), AT_REMOVEDIR);
            return rc;
        }
        fds_.push_back(std::move(fd));
        names_.push_back(name);
        made_.push_back(made);
        return 0;
    }
    int Innermost() const { return fds_.back().get(); }
    void Keep() { keep_ = true; }

private:
    int root_;
    std::vector<UniqueFd> fds_;
    std::vector<std::string> names_;
    std::vector<bool> made_;
    bool keep_ = false;
};

// Under a free name: RENAME_NOREPLACE never overwrites, even when another
// move takes the name between two tries.
int MoveUnderFreeName(int from, const std::string& name, int to) {
    for (int n = 0; n < kMaxNumber; ++n) {
        if (renameat2(from, name.c_str(), to, Numbered(name, n).c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno != EEXIST) return ErrnoResult();
    }
    return -EEXIST;
}

}  // namespace

int RecycleMove(const RecycleTarget& t) {
    if (t.below.size() <= t.binDepth) return -EISDIR;
    std::vector<UniqueFd> chain;
    int rc = WalkToFile(t, chain);
    if (rc != 0) return rc;
    const std::string& file = t.below.back();
    struct stat st;
    if (fstatat(chain.back().get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrnoResult();
    if (S_ISDIR(st.st_mode)) return -EISDIR;

    mode_t mode = 0;
    rc = ModeOf(chain[t.binDepth].get(), mode);
    if (rc != 0) return rc;
    BinFolders bin(chain[t.binDepth].get());
    rc = bin.Enter(kRecycleBinName, BinMode(mode));
    // Each folder of the bin stands for chain[i + 1], the folder below[i].
    for (size_t i = t.binDepth; rc == 0 && i + 1 < t.below.size(); ++i) {
        rc = ModeOf(chain[i + 1].get(), mode);
        if (rc == 0) rc = bin.Enter(t.below[i], mode);
    }
    if (rc == 0) rc = MoveUnderFreeName(chain.back().get(), file, bin.Innermost());
    if (rc == 0) bin.Keep();
    return rc;
}

}  // namespace sky::platform
