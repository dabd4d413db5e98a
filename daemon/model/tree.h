// The three trees the daemon keeps, as plain records. Each is what was
// observed (the folder as last scanned, the account as last listed, the
// state both last agreed on); what to do is never stored, only recomputed
// from them.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "compact_text.h"
#include "content_digest.h"
#include "scan_order.h"

namespace sky::sync {

enum class NodeKind : uint8_t { File = 0, Folder = 1 };

// One entry of the sync folder as last scanned. `path` holds the exact bytes
// of the name on disk, relative to the sync root and beginning with "/".
struct LocalNode {
    std::string path;
    NodeKind kind = NodeKind::File;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;  // files: another ctime means "hash again"
    ContentDigest content_hash;  // empty until computed
};

// One entry of the account as last listed. (The one-byte members come last
// here and below: a tree holds many, and padding adds up.)
struct RemoteNode {
    CompactText id;            // "id:..."
    std::string path_display;
    std::string path_lower;
    std::string rev;           // files only
    int64_t size = 0;
    int64_t server_modified = 0;  // seconds since the epoch, UTC
    ContentDigest content_hash;  // files only
    NodeKind kind = NodeKind::File;
};

// What both sides last agreed on for one path: the merge base.
struct SyncedNode {
    // A deletion that the settings did not carry to the other side. The copy
    // that is left is neither deleted nor transferred back until it changes
    // again (differs from the fields below).
    enum class Tombstone : uint8_t { None = 0, LocalDeleted = 1, RemoteDeleted = 2 };

    std::string key;           // the service's folded form of the path
    std::string local_path;    // exact local bytes
    std::string remote_path;   // display path on the service
    CompactText id;
    std::string rev;
    int64_t size = 0;
    uint64_t inode = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
    ContentDigest content_hash;
    NodeKind kind = NodeKind::File;
    Tombstone tombstone = Tombstone::None;
};

// ---- the trees, each in its order ------------------------------------------

struct LocalPathOrder {
    using is_transparent = void;
    bool operator()(const LocalNode& a, const LocalNode& b) const { return PathBefore(a.path, b.path); }
    bool operator()(const LocalNode& a, std::string_view b) const { return PathBefore(a.path, b); }
    bool operator()(std::string_view a, const LocalNode& b) const { return PathBefore(a, b.path); }
};

// The local tree, in path order (scan_order.h); find() takes a path.
using LocalTree = std::set<LocalNode, LocalPathOrder>;

struct RemotePathOrder {
    using is_transparent = void;
    bool operator()(const RemoteNode& a, const RemoteNode& b) const { return PathBefore(a.path_lower, b.path_lower); }
    bool operator()(const RemoteNode& a, std::string_view b) const { return PathBefore(a.path_lower, b); }
    bool operator()(std::string_view a, const RemoteNode& b) const { return PathBefore(a, b.path_lower); }
};

// The remote tree by path_lower, in the order of scan_order.h; find()
// takes a lower-case path.
using RemoteTree = std::set<RemoteNode, RemotePathOrder>;

// The synced tree by key; find() takes a key.
struct SyncedKeyOrder {
    using is_transparent = void;
    bool operator()(const SyncedNode& a, const SyncedNode& b) const { return a.key < b.key; }
    bool operator()(const SyncedNode& a, std::string_view b) const { return a.key < b; }
    bool operator()(std::string_view a, const SyncedNode& b) const { return a < b.key; }
};
using SyncedTree = std::set<SyncedNode, SyncedKeyOrder>;

}  // namespace sky::sync
