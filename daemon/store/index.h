// The daemon's index: the three trees as last observed, the listing cursor
// and the transfers in flight, kept in one SQLite database of the user's
// (mode 0600, WAL, synchronous=NORMAL). The only code that speaks SQL.
//
// What to do is never stored: after a crash the trees are half-observed at
// worst, never half-planned, and a rescan heals them. A transfer record is
// an observation too (a session the service holds, a temporary file on
// disk), kept so that a restart can continue it.
//
// Keys are the caller's (the service's folded form of a path); the index
// computes none. The local tree is stored by its exact path, since two
// names on disk can fold to one key; the other tables by key.
//
// Threading: one thread uses an Index (the engine's index writer). It
// takes no locks of its own and its SQLite connection has no mutexes; a
// child made by fork must not touch it. Another process is kept out by an
// exclusive lock held from Open to Close.
//
// Results: 0 or a negative errno; nothing throws. LastError() has the
// words for the log.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transfer_records.h"
#include "tree.h"

namespace sky::sync {

// Open's result when another process (a second daemon of the same user)
// holds the index. No other failure of any call gives this value.
constexpr int kIndexInUse = -EWOULDBLOCK;

// A row of the local or the remote tree: the caller's key and the node.
struct LocalRow {
    std::string key;
    LocalNode node;
};
struct RemoteRow {
    std::string key;
    RemoteNode node;
};

// Why an existing database could not be used. It is then moved aside,
// never deleted, and a fresh index is made in its place.
enum class IndexProblem : uint8_t {
    None,
    NotADatabase,  // not an SQLite file at all
    Corrupt,       // SQLite, but damaged or cut short
    Foreign,       // SQLite, but not an index of ours
    WrongVersion,  // ours, but of another schema version or other tables
};
const char* IndexProblemName(IndexProblem problem);

struct IndexOpenInfo {
    IndexProblem problem = IndexProblem::None;
    std::string detail;    // what was found, for the log and status
    std::string moved_to;  // where the old database went; "" when nothing moved
    // The index is new and empty (no database before, or one moved aside):
    // the trees are to be filled by a full listing and a full scan.
    bool created = false;
};

class Index {
public:
    Index();
    ~Index();  // Close()
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    // Opens or creates the database at `path` (its folder must exist).
    // First takes an exclusive lock on `path` + ".lock" (kIndexInUse when
    // another process holds it); a database that is unusable is moved
    // aside as `path` + ".bad.N" and a fresh one made, which `info` tells.
    // A symbolic link at `path` is refused (-ELOOP), not followed.
    int Open(const std::string& path, IndexOpenInfo* info = nullptr);
    // Rolls back an unfinished batch, closes the database, drops the lock.
    void Close();
    // Copies the log into the database and empties it (outside a batch):
    // the log of a large batch is not left on disk at its size. And lets
    // go of the pages cached: an idle daemon keeps no cache a pass filled.
    int Checkpoint();
    bool IsOpen() const;
    // The last failure in words (SQLite's message or what was refused).
    std::string LastError() const;

    // A batch: the changes between Begin and Commit are written all or
    // none. After a change in the batch fails, the later ones are refused
    // with the same result and Commit rolls back and returns it. Changes
    // outside a batch are each their own transaction.
    int Begin();
    int Commit();
    void Rollback();
    bool InBatch() const;

    // The trees, in the order of their stored identity (bytewise): the
    // local tree by path, the remote and synced trees by key. The callback
    // forms hand over one reused row at a time; the callee may move from it
    // but must not call the index meanwhile.
    int LoadLocal(std::vector<LocalRow>& out);
    int LoadRemote(std::vector<RemoteRow>& out);
    int LoadSynced(std::vector<SyncedNode>& out);
    int ForEachLocal(const std::function<void(LocalRow&)>& each);
    int ForEachRemote(const std::function<void(RemoteRow&)>& each);
    int ForEachSynced(const std::function<void(SyncedNode&)>& each);
    // The local rows of one key: every name on disk that folds to it.
    int LoadLocalByKey(const std::string& key, std::vector<LocalRow>& out);

    // Insert or replace by identity (local: node.path; remote: key; synced:
    // node.key). An empty identity or key is refused with -EINVAL.
    int PutLocal(const LocalRow& row);
    int PutRemote(const RemoteRow& row);
    int PutSynced(const SyncedNode& node);
    // One entry by identity; nothing to delete is not a failure.
    int DeleteLocal(const std::string& path);
    int DeleteRemote(const std::string& key);
    int DeleteSynced(const std::string& key);
    // An entry and everything below it ("/a" takes "/a/b", not "/ab").
    int DeleteLocalSubtree(const std::string& path);
    int DeleteRemoteSubtree(const std::string& key);
    int DeleteSyncedSubtree(const std::string& key);
    // A whole tree, e.g. before a full listing replaces the remote one.
    int ClearLocal();
    int ClearRemote();
    int ClearSynced();

    // The listing cursor; "" when none is stored.
    int GetCursor(std::string& cursor);
    int SetCursor(const std::string& cursor);

    // Transfers in flight, one per key and direction. Get gives -ENOENT
    // when there is none; Clear of none is not a failure.
    int GetUpload(const std::string& key, UploadRecord& out);
    int PutUpload(const UploadRecord& record);
    int ClearUpload(const std::string& key);
    int LoadUploads(std::vector<UploadRecord>& out);
    int GetDownload(const std::string& key, DownloadRecord& out);
    int PutDownload(const DownloadRecord& record);
    int ClearDownload(const std::string& key);
    int LoadDownloads(std::vector<DownloadRecord>& out);

    struct Impl;  // the index's own sources only

private:
    std::unique_ptr<Impl> impl_;
};

// Rolls back a batch unless it was committed, on every way out of a scope.
class IndexBatch {
public:
    explicit IndexBatch(Index& index) : index_(index), rc_(index.Begin()) {}
    ~IndexBatch() {
        if (rc_ == 0 && !done_) index_.Rollback();
    }
    IndexBatch(const IndexBatch&) = delete;
    IndexBatch& operator=(const IndexBatch&) = delete;

    // Begin's result.
    int Status() const { return rc_; }
    int Commit() {
        if (rc_ != 0 || done_) return rc_ != 0 ? rc_ : -EINVAL;
        done_ = true;
        return index_.Commit();
    }

private:
    Index& index_;
    int rc_;
    bool done_ = false;
};

}  // namespace sky::sync
