#include "transfer_resume.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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
int64_t KeptLength(int cache, const std::string& temp) {
    struct stat st;
    if (fstatat(cache, temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

// The name the record gives its file by, when it is one directly in the
// download folder; "" otherwise.
std::string KeptName(const DownloadRecord& r, const std::string& folder) {
    const std::string prefix = folder + "/";
    if (r.temp_path.size() <= prefix.size() || r.temp_path.compare(0, prefix.size(), prefix) != 0) return "";
    std::string name = r.temp_path.substr(prefix.size());
    return name.find('/') == std::string::npos && name != "." && name != ".." ? name : "";
}

// A kept file worth continuing: of this rev, and neither empty nor whole
// (a Range from its end would be refused).
bool TempUsable(const DownloadRecord& r, const RemoteNode& remote, int cache, const std::string& temp) {
    if (r.rev != remote.rev || temp.empty() || r.size != remote.size) return false;
    const int64_t have = KeptLength(cache, temp);
    return have > 0 && have < remote.size;
}

}  // namespace

std::string NewTempName() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "";
        got += static_cast<size_t>(n);
    }
    std::string hex;
    char two[3];
    for (unsigned char b : bytes) {
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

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
    const std::string& folder = ctx.remote.strTempPath;
    const std::optional<DownloadRecord>& kept = ctx.resume->download;
    if (kept) got.temp = KeptName(*kept, folder);
    bool resume = kept && TempUsable(*kept, remote, ctx.cache, got.temp);
    if (!resume) {
        // What the stale record kept is of no use; the new file goes by
        // the name recorded, so the next run finds it.
        if (!got.temp.empty()) unlinkat(ctx.cache, got.temp.c_str(), 0);
        got.temp = NewTempName();
        if (got.temp.empty()) {
            err = "no random name for the temporary file";
            return -EIO;
        }
        DownloadRecord r{a.key, folder + "/" + got.temp, remote.rev, remote.size, ctx.now};
        records.PostDownload(r);
    }
    for (;;) {
        int rc = ctx.remote.GetAt(remote.path_lower.c_str(), ctx.cache, got.temp, resume, ctx.progress, &got.entry,
                                  err);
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
