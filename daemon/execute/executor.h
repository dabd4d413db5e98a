// Carrying out one planned action: on the sync folder through LocalFSM and
// the no-link helpers, on the service through DropboxFSM. An action acts
// only if it still finds its entries as planned; what it changed comes
// back as observations, for the engine to write with the synced record
// (the executor writes nothing itself).
//
// Transfers run on the transfer threads, each with its own DropboxFSM;
// every other action on the engine's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include "action.h"
#include "local_scan.h"
#include "observed.h"
#include "remote_scan.h"
#include "subtree_digest.h"
#include "sync_state.h"
#include "tree.h"

class DropboxFile;
class DropboxFSM;
class LocalFSM;
class ProgressStatus;

namespace sky::sync {

struct TransferResume;  // transfer_records.h

// Files from this size are transferred one at a time; smaller ones share
// the pool. One request carries a fragment of this size.
constexpr int64_t kLargeFile = 10 * 1024 * 1024;

struct ExecContext {
    const std::string& root;  // the sync folder, absolute
    LocalFSM& local;
    DropboxFSM& remote;  // its strTempPath: where downloads land first, on the sync folder's disk
    const std::atomic<bool>& stop;
    ProgressStatus* progress = nullptr;  // transfers only
    int cache = -1;  // downloads: the download folder, open as checked before the pass
    // Large transfers on the pool: the records they continue from and post to.
    const TransferResume* resume = nullptr;
    // The engine's thread only, for the checks of a deletion: the remote
    // entries at and below the plan's deletions by key, as listed right
    // before them.
    const std::map<std::string, RemoteNode>* remote_by_key = nullptr;
    time_t now = 0;
};

struct ActionResult {
    enum class Outcome : uint8_t {
        Done,     // carried out
        Failed,   // tried and refused or failed: `error` says why
        Later,    // not yet: the file is still being written (until `later_at`)
        Stale,    // not as planned any more: nothing done; observe again and plan anew
        Aborted,  // cut short by a stop
    };
    Outcome outcome = Outcome::Failed;
    int rc = 0;
    std::string error;
    std::optional<LocalNode> local_now;
    std::optional<RemoteNode> remote_now;
    Observed seen;
    time_t later_at = 0;
    // Stale: which side to look at again.
    std::string rescan_local;  // a local path; "" for none
    bool relist = false;       // the remote side changed under the action
};

// Any action. Transfers need ctx.progress.
ActionResult Execute(const Action& action, ExecContext& ctx);

bool IsTransfer(ActionKind kind);
bool IsDeletion(ActionKind kind);
// The transfer's size, for choosing its slot and showing its progress.
int64_t TransferSize(const Action& action);
// The state the board shows while the action runs.
SyncState StateOf(const Action& action);
// The path the action is about, as the user knows it.
std::string ItemOf(const Action& action);

// ---- the parts, one file each ----------------------------------------------
ActionResult ExecuteLocal(const Action& action, ExecContext& ctx);
ActionResult ExecuteRemote(const Action& action, ExecContext& ctx);
ActionResult ExecuteUpload(const Action& action, ExecContext& ctx);
ActionResult ExecuteDownload(const Action& action, ExecContext& ctx);

// What lies below a folder of the sync folder now, as the planner's
// SubtreeDigest of it; false when it cannot be looked at.
bool LocalDigestBelow(const std::string& root, const std::string& path, uint64_t& digest);
// The same of the remote tree by key.
uint64_t RemoteDigestBelow(const std::map<std::string, RemoteNode>& remote, const std::string& key);
// The remote entry at `key` is still the one planned (absent when none was).
bool RemoteAsPlanned(const std::map<std::string, RemoteNode>& remote, const std::string& key,
                     const std::optional<RemoteNode>& planned);

// Shorthands for the parts.
ActionResult Done();
ActionResult Failed(int rc, std::string error);
ActionResult Aborted();
ActionResult StaleLocal(const std::string& path);
ActionResult StaleRemote();

}  // namespace sky::sync
