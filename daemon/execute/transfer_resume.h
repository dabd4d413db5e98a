// Large transfers that outlive the process: an upload continues the session
// the index holds, a download the temporary file, each only while what it
// was begun from is unchanged; otherwise it starts from nothing and the
// stale record goes.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>

#include "executor.h"

class DropboxFile;

namespace sky::sync {

// The service keeps a session 7 days; one this close to its end is not
// worth continuing.
constexpr int64_t kSessionSeconds = 7 * 24 * 3600 - 3600;

// Whether a transfer of this action goes through a kept record.
bool Resumable(const Action& a, const ExecContext& ctx);

// PutUpdate of a.local, planned with stat `st`, through a kept session.
int PutResumable(const Action& a, const struct stat& st, const std::string& source, const std::string& base_rev,
                 ExecContext& ctx, std::unique_ptr<DropboxFile>& entry, std::string& err);

// A fresh name for a download's temporary file: random, so that no one
// can put anything at it ahead of the download.
std::string NewTempName();

// A download's temporary file (in ctx.cache) and what it holds.
struct Fetched {
    std::unique_ptr<DropboxFile> entry;
    std::string temp;  // its name; "" when none was made
    std::string hash;  // its content hash, once verified
    bool keep = false; // cut short: kept for the next try to continue
};

// Downloads a.remote, verified (the client checks the bytes against the
// listed size and hash as they come), into its temporary file: continued
// from a kept one when it is of the same rev, and once more from nothing
// when a continued file fails the check. 0 or a negative errno.
int FetchResumable(const Action& a, ExecContext& ctx, Fetched& got, std::string& err);

}  // namespace sky::sync
