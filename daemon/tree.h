// The three trees the daemon keeps, as plain records. Each is what was
// observed (the folder as last scanned, the account as last listed, the
// state both last agreed on); what to do is never stored, only recomputed
// from them.
#pragma once

#include <cstdint>
#include <string>

#include "compact_text.h"
#include "content_digest.h"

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
    ContentDigest content_hash;
    NodeKind kind = NodeKind::File;
    Tombstone tombstone = Tombstone::None;
};

}  // namespace sky::sync
