#include "transfer_resume.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "dropbox_api_v2.h"
#include "local_ops.h"
#include "transfer_records.h"

namespace sky::sync {

namespace {

bool SessionUsable(const UploadRecord& r, const Action& a, const struct stat& st, time_t now) {
    return !r.session_id.empty() && r.local_path == a.local->path && r.size == st.st_size &&
           r.mtime_ns == MtimeNs(st) && r.ctime_ns == CtimeNs(st) && r.inode == static_cast<uint64_t>(st.st_ino) &&
           now - r.started < kSessionSeconds && r.offset >= 0 && r.offset <= st.st_size;
}

// The bytes a kept temporary file holds; -1 when there is none.
int64_t KeptLength(const std::string& temp) {
    struct stat st;
    if (lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

// A kept file worth continuing: of this rev, and neither empty nor whole
// (a Range from its end would be refused).
bool TempUsable(const DownloadRecord& r, const RemoteNode& remote, const std::string& temp) {
    if (r.rev != remote.rev || r.temp_path != temp || r.size != remote.size) return false;
    const int64_t have = KeptLength(temp);
    return have > 0 && have < remote.size;
}

}  // namespace

bool Resumable(const Action& a, const ExecContext& ctx) {
    return ctx.resume && ctx.resume->records && TransferSize(a) >= kLargeFile;
}

int PutResumable(const Action& a, const struct stat& st, const std::string& source, const std::string& base_rev,
                 ExecContext& ctx, std::unique_ptr<DropboxFile>& entry, std::string& err) {
    TransferRecords& records = *ctx.resume->records;
    UploadRecord base;
    base.key = a.key;
    base.local_path = a.local->path;
    base.size = st.st_size;
    base.mtime_ns = MtimeNs(st);
    base.ctime_ns = CtimeNs(st);
    base.inode = st.st_ino;
    base.started = ctx.now;
    DropboxFSM::UploadSession from;
    const std::optional<UploadRecord>& kept = ctx.resume->upload;
    if (kept && SessionUsable(*kept, a, st, ctx.now)) {
        from.str_id = kept->session_id;
        from.iOffset = kept->offset;
        base.started = kept->started;
    } else if (kept) {
        records.ClearUpload(a.key);
    }
    // Each offset the service confirmed is stored; a session started anew
    // (the kept one given up) counts its days from now.
    std::string current = from.str_id;
    auto taken = [&](const DropboxFSM::UploadSession& s) {
        if (s.str_id != current) base.started = ctx.now;
        current = s.str_id;
        UploadRecord r = base;
        r.session_id = s.str_id;
        r.offset = s.iOffset;
        records.PostUpload(r);
    };
    return ctx.remote.PutUpdateSession(source.c_str(), a.remote_target.c_str(), base_rev, from, taken, ctx.progress,
                                       &entry, err);
}

int FetchResumable(const Action& a, ExecContext& ctx, Fetched& got, std::string& err) {
    TransferRecords& records = *ctx.resume->records;
    const RemoteNode& remote = *a.remote;
    try {
        got.temp = ctx.remote.TempPathFor(remote.path_lower.c_str());
    } catch (const std::string& e) {
        err = e;
        return -EIO;
    }
    const std::optional<DownloadRecord>& kept = ctx.resume->download;
    bool resume = kept && TempUsable(*kept, remote, got.temp);
    if (!resume) {
        DownloadRecord r{a.key, got.temp, remote.rev, remote.size, ctx.now};
        records.PostDownload(r);
    }
    for (;;) {
        int rc = ctx.remote.GetInto(remote.path_lower.c_str(), got.temp, resume, ctx.progress, &got.entry, err);
        if (rc == 0 && got.entry && resume && got.entry->str_rev != remote.rev) rc = -EIO;
        if (rc == 0 && got.entry) {
            got.hash = got.entry->str_content_hash;
            return 0;
        }
        if (rc == -EIO && resume) {
            // The kept part was not of this content after all: from nothing, once.
            resume = false;
            got.entry.reset();
            continue;
        }
        got.keep = rc != -EIO;  // what came so far is continued next time
        return rc ? rc : -EIO;
    }
}

}  // namespace sky::sync
