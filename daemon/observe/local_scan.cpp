// The walk behind LocalScanner. Each folder is opened relative to its
// parent's descriptor with O_NOFOLLOW, so no link anywhere below the sync
// folder is ever followed, and no path is resolved twice. The names of a
// folder are read in one go with getdents64 into a buffer kept per depth,
// sorted, and visited in that order: the nodes come out in tree order, so
// the tree is updated in place through one cursor, and an entry whose
// inode, size and mtime are what the tree holds is left alone.
#include "local_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "content_hash.h"
#include "file_times.h"
#include "sys_result.h"

namespace sky::sync {

namespace {

const size_t kDentsBytes = 64 * 1024;

struct DirName {
    uint32_t offset;  // into the level's names
    uint16_t length;
    unsigned char type;  // d_type
};

// The names of one folder being walked; one per depth, reused.
struct Level {
    std::string names;
    std::vector<DirName> entries;
};

SkippedKind SkippedOfMode(mode_t mode) {
    if (S_ISLNK(mode)) return SkippedKind::SymLink;
    if (S_ISFIFO(mode)) return SkippedKind::Fifo;
    if (S_ISSOCK(mode)) return SkippedKind::Socket;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return SkippedKind::Device;
    return SkippedKind::Other;
}

SkippedKind SkippedOfDType(unsigned char type) {
    switch (type) {
    case DT_LNK: return SkippedKind::SymLink;
    case DT_FIFO: return SkippedKind::Fifo;
    case DT_SOCK: return SkippedKind::Socket;
    case DT_CHR:
    case DT_BLK: return SkippedKind::Device;
    default: return SkippedKind::Other;
    }
}

int OpenFolderAt(int dirfd, const char* name) {
    return RetryEintr([&] { return openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
}

// O_NONBLOCK: should the entry have become a FIFO since it was listed, the
// open must not wait for a writer.
int OpenFileAt(int dirfd, const char* name) {
    return RetryEintr([&] {
        return openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
}

// The entry names a kind other than the one it was listed with, or is gone.
bool Vanished(int err) { return err == ENOENT; }
bool NoLongerFolder(int err) { return err == ENOTDIR || err == ELOOP; }

bool SameFile(const LocalNode& node, const struct stat& st) {
    return node.kind == NodeKind::File && node.inode == st.st_ino && node.size == st.st_size &&
           node.mtime_ns == MtimeNs(st) && node.ctime_ns == CtimeNs(st);
}

bool SameFolder(const LocalNode& node, const struct stat& st) {
    return node.kind == NodeKind::Folder && node.inode == st.st_ino && node.mtime_ns == MtimeNs(st);
}

// "/", or "/" followed by components that are neither empty, "." nor "..".
bool ValidPath(std::string_view path) {
    if (path == "/") return true;
    if (path.empty() || path.front() != '/' || path.back() == '/') return false;
    for (size_t at = 1; at <= path.size();) {
        size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

class LocalScanner::Walk {
public:
    Walk(const LocalScanHooks& hooks, LocalTree& tree, std::string_view top, LocalScanResult& result)
        : hooks_(hooks),
          tree_(tree),
          top_(top),
          stats_(result.stats),
          touched_(result.touched),
          next_(top == "/" ? tree.begin() : tree.lower_bound(top)),
          dents_(new char[kDentsBytes]) {}

    // Everything in the folder open at `fd`, whose path is path_.
    void Children(int fd, size_t depth);
    // The path `top` below the sync folder open at `rootfd`.
    void Path(int rootfd);
    // On success: the nodes that are no longer there leave the tree.
    void Commit();

private:
    void Entry(int dirfd, const char* name, unsigned char type, size_t depth);
    void FileEntry(int dirfd, const char* name, const struct stat* known, size_t depth);
    void FolderEntry(int dirfd, const char* name, size_t depth);
    void Reclassify(int dirfd, const char* name, size_t depth);
    bool Hash(int dirfd, const char* name, struct stat& st, LocalNode& node);
    int ReadNames(int fd, Level& level);

    LocalTree::iterator Match();
    void Store(LocalTree::iterator prev, LocalNode&& node);
    void KeepSubtree();
    void Skip(SkippedKind kind);
    void Unreadable(int err);
    Level& LevelAt(size_t depth);

    const LocalScanHooks& hooks_;
    LocalTree& tree_;
    std::string_view top_;
    LocalScanStats& stats_;
    std::vector<std::string>& touched_;
    std::string path_;
    LocalTree::iterator next_;  // the first node the walk has not reached yet
    std::vector<LocalTree::iterator> gone_;  // passed without being seen
    std::deque<Level> levels_;  // a deque: a level stays put while deeper ones are added
    std::unique_ptr<char[]> dents_;
};

// ---- the cursor over the tree ----------------------------------------------

// The node at path_, if the tree has one; nodes passed on the way were not
// seen by the walk.
LocalTree::iterator LocalScanner::Walk::Match() {
    while (next_ != tree_.end() && PathBefore(next_->path, path_)) gone_.push_back(next_++);
    if (next_ != tree_.end() && next_->path == path_) return next_++;
    return tree_.end();
}

void LocalScanner::Walk::Store(LocalTree::iterator prev, LocalNode&& node) {
    touched_.push_back(path_);
    if (prev == tree_.end()) {
        tree_.emplace_hint(next_, std::move(node));
        return;
    }
    // Same path, same place in the order: taken out, changed, put back.
    auto handle = tree_.extract(prev);
    LocalNode& held = handle.value();
    held.kind = node.kind;
    held.inode = node.inode;
    held.size = node.size;
    held.mtime_ns = node.mtime_ns;
    held.ctime_ns = node.ctime_ns;
    held.content_hash = std::move(node.content_hash);
    tree_.insert(next_, std::move(handle));
}

// An unreadable folder: what the tree holds below it stays.
void LocalScanner::Walk::KeepSubtree() {
    Match();
    while (next_ != tree_.end() && InSubtree(next_->path, path_)) ++next_;
}

void LocalScanner::Walk::Commit() {
    for (auto it : gone_) {
        touched_.push_back(it->path);
        tree_.erase(it);
    }
    gone_.clear();
    while (next_ != tree_.end() && InSubtree(next_->path, top_)) {
        touched_.push_back(next_->path);
        next_ = tree_.erase(next_);
    }
}

// ---- reports -----------------------------------------------------------------

void LocalScanner::Walk::Skip(SkippedKind kind) {
    ++stats_.skipped;
    if (hooks_.skipped) hooks_.skipped(path_, kind);
}

void LocalScanner::Walk::Unreadable(int err) {
    ++stats_.unreadable;
    if (hooks_.unreadable) hooks_.unreadable(path_, err);
}

// ---- the walk ----------------------------------------------------------------

Level& LocalScanner::Walk::LevelAt(size_t depth) {
    while (levels_.size() <= depth) levels_.emplace_back();
    return levels_[depth];
}

int LocalScanner::Walk::ReadNames(int fd, Level& level) {
    level.names.clear();
    level.entries.clear();
    for (;;) {
        ssize_t n = RetryEintr([&] { return getdents64(fd, dents_.get(), kDentsBytes); });
        if (n < 0) return ErrnoResult();
        if (n == 0) return 0;
        for (ssize_t at = 0; at < n;) {
            auto* d = reinterpret_cast<struct dirent64*>(dents_.get() + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            size_t len = strlen(name);
            level.entries.push_back(
                DirName{static_cast<uint32_t>(level.names.size()), static_cast<uint16_t>(len), d->d_type});
            level.names.append(name, len + 1);
        }
    }
}

void LocalScanner::Walk::Children(int fd, size_t depth) {
    Level& level = LevelAt(depth);
    int rc = ReadNames(fd, level);
    if (rc != 0) {
        // The folder's own node is stored already; what it held stays.
        Unreadable(rc);
        while (next_ != tree_.end() && InSubtree(next_->path, path_)) ++next_;
        return;
    }
    const char* names = level.names.data();
    std::sort(level.entries.begin(), level.entries.end(), [names](const DirName& a, const DirName& b) {
        int c = memcmp(names + a.offset, names + b.offset, std::min(a.length, b.length));
        return c != 0 ? c < 0 : a.length < b.length;
    });
    size_t base = path_.size();
    for (const DirName& e : level.entries) {
        path_.append("/").append(names + e.offset, e.length);
        Entry(fd, names + e.offset, e.type, depth);
        path_.resize(base);
    }
}

void LocalScanner::Walk::Entry(int dirfd, const char* name, unsigned char type, size_t depth) {
    if (type == DT_DIR) return FolderEntry(dirfd, name, depth);
    if (type == DT_REG) return FileEntry(dirfd, name, nullptr, depth);
    if (type != DT_UNKNOWN) return Skip(SkippedOfDType(type));
    Reclassify(dirfd, name, depth);
}

// The file system did not say what the entry is, or it changed since.
void LocalScanner::Walk::Reclassify(int dirfd, const char* name, size_t depth) {
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (!Vanished(errno)) Unreadable(ErrnoResult());
        return;
    }
    if (S_ISDIR(st.st_mode)) return FolderEntry(dirfd, name, depth);
    if (S_ISREG(st.st_mode)) return FileEntry(dirfd, name, &st, depth);
    Skip(SkippedOfMode(st.st_mode));
}

void LocalScanner::Walk::FileEntry(int dirfd, const char* name, const struct stat* known, size_t depth) {
    struct stat st;
    if (known) {
        st = *known;
    } else if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (!Vanished(errno)) Unreadable(ErrnoResult());
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return FolderEntry(dirfd, name, depth);
        return Skip(SkippedOfMode(st.st_mode));
    }
    if (hooks_.prune && hooks_.prune(path_, NodeKind::File)) return;
    auto prev = Match();
    bool want_hash = !hooks_.want_hash || hooks_.want_hash(path_, st.st_size);
    ++stats_.files;
    if (prev != tree_.end() && SameFile(*prev, st) && (!prev->content_hash.empty() || !want_hash)) return;
    LocalNode node;
    if (want_hash && !Hash(dirfd, name, st, node)) {
        // Gone while being opened; its old node, if any, goes too.
        --stats_.files;
        if (prev != tree_.end()) gone_.push_back(prev);
        return;
    }
    node.kind = NodeKind::File;
    node.inode = st.st_ino;
    node.size = st.st_size;
    node.mtime_ns = MtimeNs(st);
    node.ctime_ns = CtimeNs(st);
    if (prev == tree_.end()) node.path = path_;
    Store(prev, std::move(node));
}

// Reads the content hash into `node`. What is hashed is what was opened:
// `st` becomes its status. False when the file is gone.
bool LocalScanner::Walk::Hash(int dirfd, const char* name, struct stat& st, LocalNode& node) {
    UniqueFd fd(OpenFileAt(dirfd, name));
    struct stat before;
    if (!fd.valid() || fstat(fd.get(), &before) != 0) {
        if (Vanished(errno)) return false;
        Unreadable(ErrnoResult());
        return true;
    }
    if (!S_ISREG(before.st_mode)) return false;  // replaced by something else since listed
    st = before;
    std::string hex;
    uint64_t bytes = 0;
    int rc = ContentHashOfFd(fd.get(), hex, &bytes, hooks_.abort);
    if (rc == -ECANCELED) return true;
    if (rc != 0) {
        Unreadable(rc);
        return true;
    }
    struct stat after;
    bool settled = fstat(fd.get(), &after) == 0 && after.st_size == before.st_size &&
                    MtimeNs(after) == MtimeNs(before) && CtimeNs(after) == CtimeNs(before) && bytes == static_cast<uint64_t>(before.st_size);
    ++stats_.hashed;
    stats_.hashed_bytes += bytes;
    if (!settled) {
        // Being written: the next scan or event reads it again.
        ++stats_.unsettled;
        return true;
    }
    node.content_hash = std::move(hex);
    return true;
}

void LocalScanner::Walk::FolderEntry(int dirfd, const char* name, size_t depth) {
    if (hooks_.prune && hooks_.prune(path_, NodeKind::Folder)) return;
    UniqueFd fd(OpenFolderAt(dirfd, name));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0) {
        int err = errno;
        if (Vanished(err)) return;
        if (NoLongerFolder(err)) return Reclassify(dirfd, name, depth);
        Unreadable(-err);
        return KeepSubtree();
    }
    auto prev = Match();
    ++stats_.folders;
    if (prev == tree_.end() || !SameFolder(*prev, st)) {
        LocalNode node;
        if (prev == tree_.end()) node.path = path_;
        node.kind = NodeKind::Folder;
        node.inode = st.st_ino;
        node.mtime_ns = MtimeNs(st);
        Store(prev, std::move(node));
    }
    Children(fd.get(), depth + 1);
}

void LocalScanner::Walk::Path(int rootfd) {
    // Down to the parent, one folder at a time, following nothing.
    UniqueFd parent;
    int dirfd = rootfd;
    size_t at = 1;
    for (size_t slash; (slash = top_.find('/', at)) != std::string_view::npos; at = slash + 1) {
        std::string part(top_.substr(at, slash - at));
        UniqueFd next(OpenFolderAt(dirfd, part.c_str()));
        if (!next.valid()) {
            int err = errno;
            if (Vanished(err) || NoLongerFolder(err)) return;  // the path is gone: Commit removes it
            path_.assign(top_);
            Unreadable(-err);
            return KeepSubtree();
        }
        parent = std::move(next);
        dirfd = parent.get();
    }
    path_.assign(top_);
    std::string name(top_.substr(at));
    Reclassify(dirfd, name.c_str(), std::count(top_.begin(), top_.end(), '/'));
}

// ---- LocalScanner --------------------------------------------------------------

namespace {

bool IsNoFolder(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }

// The sync folder itself, opened without following a link in its place.
UniqueFd OpenRoot(const std::string& root, LocalScanResult& result) {
    UniqueFd fd(RetryEintr([&] { return open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0) {
        int err = errno;
        result.status = IsNoFolder(err) ? LocalScanStatus::NoFolder : LocalScanStatus::Failed;
        result.error = -err;
        fd.reset();
        return fd;
    }
    result.root_dev = st.st_dev;
    result.root_inode = st.st_ino;
    return fd;
}

// The folder walked is still the sync folder: not removed, renamed or
// covered by (or uncovered from under) a mount during the walk.
bool StillThere(const std::string& root, int fd, LocalScanResult& result) {
    struct stat open, named;
    if (fstat(fd, &open) == 0 && open.st_nlink > 0 && lstat(root.c_str(), &named) == 0 &&
        S_ISDIR(named.st_mode) && named.st_dev == open.st_dev && named.st_ino == open.st_ino)
        return true;
    result.status = LocalScanStatus::NoFolder;
    result.error = -ENOENT;
    return false;
}

}  // namespace

LocalScanner::LocalScanner(std::string root, LocalScanHooks hooks)
    : root_(std::move(root)), hooks_(std::move(hooks)) {}

LocalScanner::~LocalScanner() = default;

LocalScanResult LocalScanner::Scan(LocalTree& tree) { return Rescan("/", tree); }

LocalScanResult LocalScanner::Rescan(std::string_view path, LocalTree& tree) {
    LocalScanResult result;
    if (!ValidPath(path)) {
        result.status = LocalScanStatus::Failed;
        result.error = -EINVAL;
        return result;
    }
    UniqueFd root = OpenRoot(root_, result);
    if (!root.valid()) return result;
    Walk walk(hooks_, tree, path, result);
    if (path == "/") walk.Children(root.get(), 0);
    else walk.Path(root.get());
    if (!StillThere(root_, root.get(), result)) return result;
    walk.Commit();
    return result;
}

const char* SkippedKindName(SkippedKind kind) {
    switch (kind) {
    case SkippedKind::SymLink: return "symbolic link";
    case SkippedKind::Fifo: return "FIFO";
    case SkippedKind::Socket: return "socket";
    case SkippedKind::Device: return "device node";
    case SkippedKind::Other: break;
    }
    return "unknown kind";
}

const char* LocalScanStatusName(LocalScanStatus status) {
    switch (status) {
    case LocalScanStatus::Ok: return "Ok";
    case LocalScanStatus::NoFolder: return "NoFolder";
    case LocalScanStatus::Failed: return "Failed";
    }
    return "?";
}

}  // namespace sky::sync
