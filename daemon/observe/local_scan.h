// The sync folder walked into LocalNodes: every regular file and folder,
// with the exact bytes of its name, its inode, size and mtime in ns, and
// the service's content hash. Nothing is followed or read but regular
// files and folders: symbolic links, FIFOs, sockets and device nodes are
// reported and left out (the service stores none of them).
//
// Hashing is what a scan costs, so a file is hashed only when its size,
// mtime or inode differ from its node in the tree the caller passes in; a
// restart over an unchanged folder hashes nothing. The scan updates that
// tree in place: an unchanged entry costs one fstatat and no allocation.
//
// A missing sync folder (unmounted disk, renamed folder) is never an empty
// tree: it is NoFolder, and the tree is not touched.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tree.h"

namespace sky::sync {

// What the scan met and keeps out of the tree.
enum class SkippedKind : uint8_t { SymLink, Fifo, Socket, Device, Other };
const char* SkippedKindName(SkippedKind kind);

struct LocalScanHooks {
    // An entry of a kind the service cannot hold; it was not opened.
    std::function<void(std::string_view path, SkippedKind kind)> skipped;
    // A folder that could not be listed or a file that could not be
    // hashed (negative errno). The folder's nodes stay as they were, so an
    // unreadable folder never reads as a deletion; the file keeps its node,
    // without a hash.
    std::function<void(std::string_view path, int error)> unreadable;
    // Optional: true leaves the entry (a folder with everything below it)
    // out of the tree, unread. The planner's exclusions need no pruning;
    // this is for folders not worth walking at all.
    std::function<bool(std::string_view path, NodeKind kind)> prune;
    // Optional: false leaves a file's hash empty (a file the settings keep
    // out anyway need not be read).
    std::function<bool(std::string_view path, int64_t size)> want_hash;
    // Optional: once true, a file being hashed is let go at once (left
    // without a hash, unreported); the caller's stop, which prune also tells.
    const std::atomic<bool>* abort = nullptr;
};

enum class LocalScanStatus : uint8_t {
    Ok,
    NoFolder,  // the sync folder is missing, not a folder (a link counts), or went away during the scan
    Failed,    // the sync folder could not be opened (error says why)
};
const char* LocalScanStatusName(LocalScanStatus status);

struct LocalScanStats {
    uint64_t files = 0;
    uint64_t folders = 0;
    uint64_t skipped = 0;
    uint64_t unreadable = 0;
    uint64_t hashed = 0;        // files whose content was read
    uint64_t hashed_bytes = 0;
    uint64_t unsettled = 0;     // changed while being hashed: hash left empty
};

struct LocalScanResult {
    LocalScanStatus status = LocalScanStatus::Ok;
    int error = 0;  // negative errno for Failed and NoFolder
    LocalScanStats stats;
    // Every path whose node was put into the tree or taken out of it, in no
    // order, some maybe twice; what was found as it was is not among them.
    // A copy of the tree (the index) is brought up to date from these alone.
    std::vector<std::string> touched;
    // The sync folder's identity: another folder mounted or put in its
    // place has another, however much alike its contents look.
    uint64_t root_dev = 0;
    uint64_t root_inode = 0;
};

class LocalScanner {
public:
    // `root`: the sync folder's absolute path. Paths in the tree are
    // relative to it and begin with "/".
    explicit LocalScanner(std::string root, LocalScanHooks hooks = {});
    ~LocalScanner();
    LocalScanner(const LocalScanner&) = delete;
    LocalScanner& operator=(const LocalScanner&) = delete;

    // The whole folder. On Ok `tree` is what is on disk now; on NoFolder
    // and Failed it keeps every node it had (nodes seen before the folder
    // went away hold what was seen).
    LocalScanResult Scan(LocalTree& tree);
    // One path again (a due watch event): its node and everything below it
    // are replaced by what is there now; a path that is gone, or is now a
    // link, leaves the tree with its subtree. "/" is the whole folder.
    LocalScanResult Rescan(std::string_view path, LocalTree& tree);

    const std::string& root() const { return root_; }

private:
    class Walk;

    std::string root_;
    LocalScanHooks hooks_;
};

}  // namespace sky::sync
