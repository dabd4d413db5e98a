// The move into a share's recycle bin, walked one component at a time from
// the share's folder so that no link anywhere on the way is followed. The
// file is reached and moved with the peer's rights; the bin's folders are
// made and checked as root, so nobody else's folder can stand in for them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "recycle_service.h"
#include "sys_result.h"

namespace sky::platform {

namespace {

// Numbered names stop here; a bin that full cannot take the file.
constexpr int kMaxNumber = 10000;

// A folder below `dir`; -ELOOP for a link.
int OpenFolder(int dir, const std::string& name, int flags, UniqueFd& out) {
    out.reset(openat(dir, name.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (out.valid()) return 0;
    int rc = ErrnoResult();
    struct stat st;
    // O_PATH with O_NOFOLLOW opens a link itself, which O_DIRECTORY then
    // refuses as "not a folder": say what it is.
    if (rc == -ENOTDIR && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return -ELOOP;
    return rc;
}

int StatOf(int fd, struct stat& st) { return fstat(fd, &st) == 0 ? 0 : ErrnoResult(); }

// The bin grants what its root grants; where others may add entries, they
// may not take away each other's.
mode_t BinMode(mode_t rootMode) {
    mode_t m = rootMode & 0777;
    if (m & (S_IWGRP | S_IWOTH)) m |= S_ISVTX;
    return m;
}

// The byte count of `s` cut to at most `len` bytes at a character's start.
size_t CutAtCharacter(const std::string& s, size_t len) {
    if (len >= s.size()) return s.size();
    while (len > 0 && (static_cast<unsigned char>(s[len]) & 0xC0) == 0x80) --len;
    return len;
}

// "a (n).txt"; the part before the extension is shortened so that the
// number fits one name.
std::string Numbered(const std::string& name, int n) {
    if (n == 0) return name;
    const std::string tag = " (" + std::to_string(n) + ")";
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot + tag.size() >= NAME_MAX) dot = name.size();
    std::string stem = name.substr(0, dot), ext = name.substr(dot);
    size_t room = NAME_MAX - tag.size() - ext.size();
    return stem.substr(0, CutAtCharacter(stem, room)) + tag + ext;
}

// The folders from the share's folder down to the file's.
int WalkToFile(const RecycleTarget& t, std::vector<UniqueFd>& chain) {
    chain.emplace_back(open(t.shareRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!chain.back().valid()) return ErrnoResult();
    for (size_t i = 0; i + 1 < t.below.size(); ++i) {
        UniqueFd next;
        int rc = OpenFolder(chain.back().get(), t.below[i], O_PATH, next);
        if (rc != 0) return rc;
        chain.push_back(std::move(next));
    }
    return 0;
}

// Whether the peer may take the file's name out of its folder: so a move
// refused later is the bin's fault, never the user's lack of rights.
int MayDelete(int dir, const struct stat& file, uid_t uid) {
    struct stat st;
    int rc = StatOf(dir, st);
    if (rc != 0) return rc;
    if (faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) return ErrnoResult();
    if ((st.st_mode & S_ISVTX) && uid != 0 && file.st_uid != uid && st.st_uid != uid) return -EACCES;
    return 0;
}

// The bin's folders for one move, made and checked as root. A folder that
// is there already must be a real folder of root's, the peer's or the
// owner's of the folder it stands for; it is narrowed to that folder's
// mode and group, so what was once open to others is not open after the
// source was closed. Folders made for a move that then fails go again.
class BinFolders {
public:
    BinFolders(int root, uid_t peer) : root_(root), peer_(peer) {}
    BinFolders(const BinFolders&) = delete;
    BinFolders& operator=(const BinFolders&) = delete;
    ~BinFolders() {
        for (size_t i = fds_.size(); i-- > 0;) {
            int parent = i == 0 ? root_ : fds_[i - 1].get();
            if (made_[i] && !keep_) unlinkat(parent, names_[i].c_str(), AT_REMOVEDIR);
        }
    }

    // The folder `name` standing for a folder with the status `source`.
    int Enter(const std::string& name, const struct stat& source, mode_t mode) {
        int parent = fds_.empty() ? root_ : fds_.back().get();
        UniqueFd fd;
        bool made = false;
        int rc = OpenFolder(parent, name, O_RDONLY, fd);
        if (rc == -ENOENT) {
            if (mkdirat(parent, name.c_str(), 0700) == 0) made = true;
            else if (errno != EEXIST) return ErrnoResult();
            rc = OpenFolder(parent, name, O_RDONLY, fd);
        }
        fds_.push_back(std::move(fd));
        names_.push_back(name);
        made_.push_back(made);
        if (rc != 0) return rc;
        return made ? Give(fds_.back().get(), source, mode) : Narrow(fds_.back().get(), source, mode);
    }
    int Innermost() const { return fds_.back().get(); }
    void Keep() { keep_ = true; }

private:
    static int Give(int fd, const struct stat& source, mode_t mode) {
        if (fchown(fd, source.st_uid, source.st_gid) != 0 || fchmod(fd, mode) != 0) return ErrnoResult();
        return 0;
    }
    int Narrow(int fd, const struct stat& source, mode_t mode) const {
        struct stat st;
        int rc = StatOf(fd, st);
        if (rc != 0) return rc;
        if (st.st_uid != 0 && st.st_uid != peer_ && st.st_uid != source.st_uid) return -EPERM;
        mode_t narrowed = (st.st_mode & mode & 0777) | (mode & S_ISVTX);
        if ((narrowed & 070) && st.st_gid != source.st_gid && fchown(fd, static_cast<uid_t>(-1), source.st_gid) != 0)
            return ErrnoResult();
        if ((st.st_mode & 07777) != narrowed && fchmod(fd, narrowed) != 0) return ErrnoResult();
        return 0;
    }

    int root_;
    uid_t peer_;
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

// The bin's folders as root, then the move with the peer's rights.
int MoveIntoBin(const RecycleTarget& t, const PeerIdentity& peer, const std::vector<UniqueFd>& chain) {
    int rc = ActAsRoot();
    if (rc != 0) return rc;
    struct stat source;
    rc = StatOf(chain[t.binDepth].get(), source);
    BinFolders bin(chain[t.binDepth].get(), peer.uid);
    if (rc == 0) rc = bin.Enter(kRecycleBinName, source, BinMode(source.st_mode));
    // Each folder of the bin stands for chain[i + 1], the folder below[i].
    for (size_t i = t.binDepth; rc == 0 && i + 1 < t.below.size(); ++i) {
        rc = StatOf(chain[i + 1].get(), source);
        if (rc == 0) rc = bin.Enter(t.below[i], source, source.st_mode & 07777);
    }
    if (rc == 0) rc = ActAsPeer(peer);
    if (rc == 0) rc = MoveUnderFreeName(chain.back().get(), t.below.back(), bin.Innermost());
    if (rc == 0) bin.Keep();
    // Folders made in vain are removed as root.
    int back = ActAsRoot();
    return rc != 0 ? rc : back;
}

}  // namespace

int RecycleMove(const RecycleTarget& t, const PeerIdentity& peer, int* pCause) {
    *pCause = 0;
    if (t.below.size() <= t.binDepth) return -EISDIR;
    std::vector<UniqueFd> chain;
    int rc = WalkToFile(t, chain);
    if (rc != 0) return rc;
    const std::string& file = t.below.back();
    struct stat st;
    if (fstatat(chain.back().get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrnoResult();
    if (S_ISDIR(st.st_mode)) return -EISDIR;
    rc = MayDelete(chain.back().get(), st, peer.uid);
    if (rc != 0) return rc;
    rc = MoveIntoBin(t, peer, chain);
    // Gone meanwhile is no reason to keep anything.
    if (rc == 0 || rc == -ENOENT) return rc;
    *pCause = rc;
    return kRecycleKeep;
}

}  // namespace sky::platform
