// Content going across: uploads that replace only the revision they were
// planned against, and downloads that land in a temporary file, are checked
// against the service's content hash, and are moved into place only over
// the entry that was planned.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "content_hash.h"
#include "dropbox_api_v2.h"
#include "executor.h"
#include "local_ops.h"
#include "localfsm.h"
#include "space_state.h"
#include "transfer_resume.h"

namespace sky::sync {

namespace {

const int kRevChanged = -EEXIST;

std::string ErrText(int rc) { return strerror(rc < 0 ? -rc : rc); }

// Left alone for the watch's quiet time: a file that changed a moment ago
// is most likely still being written.
bool Settled(const struct stat& st, time_t now) {
    const time_t quiet = LocalFSM::IS_EVENT_TIME_UP;
    return now - st.st_mtim.tv_sec >= quiet || st.st_mtim.tv_sec - now > quiet;
}

// The place the download goes to is as planned: the file it replaces
// unchanged, or nothing there for a new one.
// Its folder must be there already: the download never makes one (nor the
// sync folder) again.
bool TargetAsPlanned(const Action& a, ExecContext& ctx) {
    UniqueFd parent;
    std::string name;
    if (OpenParent(ctx.root, a.local_target, parent, name) != 0) return false;
    struct stat st;
    int rc = fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : ErrnoResult();
    if (a.local) return rc == 0 && a.local->path == a.local_target && AsPlanned(*a.local, st);
    return rc == -ENOENT;
}

// Get into a fresh temporary file, verified by the client as it came.
int Fetch(const Action& a, ExecContext& ctx, Fetched& got, std::string& err) {
    got.temp = NewTempName();
    if (got.temp.empty()) return -EIO;
    // A failed download may leave the file (what came of the content, or
    // the service's error document): it is removed all the same.
    int rc = ctx.remote.GetAt(a.remote->path_lower.c_str(), ctx.cache, got.temp, false, ctx.progress, &got.entry, err);
    if (rc != 0 || !got.entry) return rc ? rc : -1;
    got.hash = got.entry->str_content_hash;
    return 0;
}

// The download folder as checked before the pass is still a folder of the
// user's own that no one else can enter.
bool CacheUsable(int cache) {
    struct stat st;
    return cache >= 0 && fstat(cache, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 07777) == 0700;
}

// A download that failed on a disk without room for the file failed for
// that: the bytes it could not write.
bool NoRoomFor(const std::string& dir, int64_t size) {
    const int64_t free = FreeBytes(dir);
    return free >= 0 && free < size;
}

// The content the commit names: known from the scan when the file is still
// as scanned, otherwise read now from the file opened for the upload.
int ContentToCommit(const Action& a, int fd, const struct stat& st, ExecContext& ctx, std::string& hex) {
    if (!a.local->content_hash.empty()) {
        hex = a.local->content_hash.Text();
        return 0;
    }
    uint64_t bytes = 0;
    int rc = ContentHashOfFd(fd, hex, &bytes, &ctx.stop);
    if (rc == 0 && bytes != static_cast<uint64_t>(st.st_size)) return -ESTALE;
    return rc;
}

// The hash named by the commits of one upload, and by no other.
struct CommitHash {
    CommitHash(DropboxFSM& fsm, std::string hex) : fsm(fsm) { fsm.strContentHash = std::move(hex); }
    ~CommitHash() { fsm.strContentHash.clear(); }
    DropboxFSM& fsm;
};

}  // namespace

ActionResult ExecuteUpload(const Action& a, ExecContext& ctx) {
    if (!a.local) return Failed(-EINVAL, "nothing to upload");
    struct stat st;
    UniqueFd file;
    const int rc_open = OpenFileInTree(ctx.root, a.local->path, file, st);
    // Gone, or something else in its place: look again. Unreadable: failed.
    if (rc_open == -ENOENT || rc_open == -ENOTDIR || rc_open == -ELOOP || rc_open == -EINVAL)
        return StaleLocal(a.local->path);
    if (rc_open != 0) return Failed(rc_open, ErrText(rc_open));
    if (!AsPlanned(*a.local, st)) return StaleLocal(a.local->path);
    if (!Settled(st, ctx.now)) {
        ActionResult r;
        r.outcome = ActionResult::Outcome::Later;
        r.later_at = st.st_mtim.tv_sec + LocalFSM::IS_EVENT_TIME_UP;
        return r;
    }
    // What is sent is the file opened here, never what its name leads to
    // by then (a link or a FIFO put in its place).
    const std::string source = "/proc/self/fd/" + std::to_string(file.get());
    const std::string base_rev = a.remote ? a.remote->rev : "";
    std::string hex;
    int rc = ContentToCommit(a, file.get(), st, ctx, hex);
    if (ctx.stop) return Aborted();
    if (rc == -ESTALE) return StaleLocal(a.local->path);
    if (rc != 0) return Failed(rc, ErrText(rc));
    std::unique_ptr<DropboxFile> entry;
    std::string err;
    {
        CommitHash named(ctx.remote, std::move(hex));
        rc = Resumable(a, ctx) ? PutResumable(a, st, source, base_rev, ctx, entry, err)
                               : ctx.remote.PutUpdate(source.c_str(), a.remote_target.c_str(), base_rev, ctx.progress,
                                                      &entry, err);
    }
    if (ctx.stop) return Aborted();
    // Written while it went up: not committed; the next look finds the new version.
    if (rc == -ESTALE) return StaleLocal(a.local->path);
    // Changed on the service since it was planned: the next listing brings
    // that change, and the plan made from it keeps both.
    if (rc == kRevChanged) return StaleRemote();
    if (rc != 0 || !entry) return Failed(rc ? rc : -1, err.empty() ? ErrText(rc) : err);
    ActionResult r = Done();
    r.remote_now = RemoteNodeOf(*entry);
    r.seen.remote_put.push_back(*r.remote_now);
    return r;
}

ActionResult ExecuteDownload(const Action& a, ExecContext& ctx) {
    if (!a.remote) return Failed(-EINVAL, "nothing to download");
    if (int rc = FitsOnDisk(ctx.root, a.local_target)) return Failed(rc, "the name is longer than the disk here takes");
    if (!TargetAsPlanned(a, ctx)) return StaleLocal(a.local_target);
    if (!CacheUsable(ctx.cache)) return Failed(-EACCES, "the download folder is not the user's own");
    Fetched got;
    std::string err;
    int rc = Resumable(a, ctx) ? FetchResumable(a, ctx, got, err) : Fetch(a, ctx, got, err);
    // Whatever happens below, no temporary file is left behind but one
    // kept for the next try to continue.
    struct Cleanup {
        const Fetched& got;
        int cache;
        ~Cleanup() {
            if (!got.temp.empty() && !got.keep) unlinkat(cache, got.temp.c_str(), 0);
        }
    } cleanup{got, ctx.cache};
    if (ctx.stop) return Aborted();
    if (rc == -EIO) return Failed(rc, "the content does not match the service's hash");
    if (rc != 0 || !got.entry) {
        if (NoRoomFor(ctx.remote.strTempPath, a.remote->size)) return Failed(-ENOSPC, "no space left on the disk");
        return Failed(rc ? rc : -1, err.empty() ? "download failed" : err);
    }
    const std::unique_ptr<DropboxFile>& entry = got.entry;
    const std::string& temp = got.temp;
    const std::string& hash = got.hash;
    if (!TargetAsPlanned(a, ctx)) return StaleLocal(a.local_target);
    if (!CacheUsable(ctx.cache)) return Failed(-EACCES, "the download folder is not the user's own");
    rc = ctx.local.PutAt(ctx.cache, temp.c_str(), a.local_target.c_str());
    if (rc != 0) return Failed(rc, ErrText(rc));
    struct stat st;
    rc = StatInTree(ctx.root, a.local_target, st);
    if (rc != 0) return Failed(rc, ErrText(rc));
    ActionResult r = Done();
    LocalNode now = NodeOfStat(a.local_target, st);
    now.content_hash = hash;
    r.local_now = now;
    r.remote_now = RemoteNodeOf(*entry);
    r.seen.local_put.push_back(std::move(now));
    r.seen.remote_put.push_back(*r.remote_now);
    return r;
}

}  // namespace sky::sync
