// The index's operations: batches, the trees, the cursor, the transfers.
#include "index.h"

#include <utility>

#include "index_impl.h"

namespace sky::sync {

namespace {

// Loads all or nothing: `out` is replaced only when every row was read.
template <class Row>
int LoadAll(TableAccess<Row>& table, std::vector<Row>& out) {
    std::vector<Row> rows;
    int rc = table.ForEach([&](Row& row) { rows.push_back(std::move(row)); });
    // The swap comes last, so a failure partway leaves the caller's old rows as they were.
    if (rc == 0) out.swap(rows);
    return rc;
}

}  // namespace

// Defined here because Impl is only declared in the header, and unique_ptr needs the complete type
// to destroy it.
Index::Index() = default;

Index::~Index() { Close(); }

int Index::Open(const std::string& path, IndexOpenInfo* info) {
    return Guarded([&] {
        // The old handles go first: flock treats a second open of the lock file as a rival even
        // within one process, so reopening the same path would otherwise find the index in use.
        Close();
        std::unique_ptr<Impl> next(new (std::nothrow) Impl);
        if (!next) return -ENOMEM;
        IndexOpenInfo ignored;
        int rc = next->Open(path, info ? *info : ignored);
        if (rc != 0) {
            // Keep only the words: every handle of the failed open goes now.
            std::string why = next->db.LastError();
            next.reset(new (std::nothrow) Impl);
            if (next) next->db.SetError(std::move(why));
        }
        // Installed after a failed open too. Its connection is not open, so IsOpen() is false and
        // changes give -EBADF, while LastError() can still tell why.
        impl_ = std::move(next);
        return rc;
    });
}

void Index::Close() {
    // Returning here also keeps the Impl that a failed open left behind, and with it the error
    // text.
    if (!IsOpen()) return;
    Rollback();
    impl_.reset();
}

int Index::Checkpoint() {
    // A closed index or an open batch gives 0 without any work, so 0 does not prove that the log
    // was emptied.
    if (!IsOpen() || InBatch()) return 0;
    const int rc = impl_->db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // Cached pages are released even when the checkpoint failed; the result is still the
    // checkpoint's.
    sqlite3_db_release_memory(impl_->db.get());
    return rc;
}

bool Index::IsOpen() const { return impl_ && impl_->IsOpen(); }

std::string Index::LastError() const {
    // Copying the text can itself run out of memory; the caller then gets an empty string instead
    // of an exception.
    try {
        return impl_ ? impl_->db.LastError() : std::string();
    } catch (...) {
        return std::string();
    }
}

bool Index::InBatch() const { return IsOpen() && impl_->in_batch; }

int Index::Begin() {
    return Guarded([&] {
        if (!IsOpen()) return -EBADF;
        if (impl_->in_batch) return impl_->Fail(-EINVAL, "a batch is already open");
        int rc = sql::Use(impl_->begin).Run();
        if (rc != 0) return rc;
        // Set only once BEGIN has succeeded, so a failed Begin leaves nothing to roll back.
        impl_->in_batch = true;
        impl_->batch_rc = 0;
        return 0;
    });
}

int Index::Commit() {
    return Guarded([&] {
        if (!IsOpen()) return -EBADF;
        if (!impl_->in_batch) return impl_->Fail(-EINVAL, "no batch is open");
        // A failure recorded during the batch skips COMMIT altogether and becomes the result, so
        // the caller may ignore the results of single changes and check only this one.
        int rc = impl_->batch_rc;
        if (rc == 0) rc = sql::Use(impl_->commit).Run();
        // A commit that failed (a full disk, say) may leave the
        // transaction open: nothing of the batch is to stay.
        Rollback();
        return rc;
    });
}

void Index::Rollback() {
    if (!IsOpen() || !impl_->in_batch) return;
    // The flags are cleared before SQLite is asked, so the index leaves the batch whatever
    // ROLLBACK returns.
    impl_->in_batch = false;
    impl_->batch_rc = 0;
    // Commit() calls Rollback() on success as well; SQLite is then back in autocommit mode, and a
    // ROLLBACK with no transaction would be an error.
    if (sqlite3_get_autocommit(impl_->db.get())) return;  // committed, or SQLite already rolled back
    sql::Use(impl_->rollback).Run();
}

// Every change goes through here: refused when closed or when the open
// batch has already failed, and a failure marks the batch.
template <class F>
static int Change(Index::Impl* impl, F&& f) {
    return Guarded([&] {
        if (!impl || !impl->IsOpen()) return -EBADF;
        if (impl->in_batch && impl->batch_rc != 0) return impl->batch_rc;
        int rc = f();
        // Only a batch remembers a failure. If PutRemote returns -ENOSPC inside one, a later
        // PutLocal returns -ENOSPC without touching the table, and so does Commit. Outside a batch
        // the next change starts afresh.
        if (rc != 0 && impl->in_batch) impl->batch_rc = rc;
        return rc;
    });
}

// Reads need an open index but ignore batch_rc: they still run in a batch that has failed, and a
// read that fails does not spoil the batch. The callable is run only after the check, so it may
// use impl_ freely.
template <class F>
static int Read(Index::Impl* impl, F&& f) {
    return Guarded([&] { return impl && impl->IsOpen() ? f() : -EBADF; });
}

int Index::LoadLocal(std::vector<LocalRow>& out) { return Read(impl_.get(), [&] { return LoadAll(impl_->local, out); }); }
int Index::LoadRemote(std::vector<RemoteRow>& out) { return Read(impl_.get(), [&] { return LoadAll(impl_->remote, out); }); }
int Index::LoadSynced(std::vector<SyncedNode>& out) { return Read(impl_.get(), [&] { return LoadAll(impl_->synced, out); }); }

int Index::LoadLocalByKey(const std::string& key, std::vector<LocalRow>& out) {
    return Read(impl_.get(), [&] {
        std::vector<LocalRow> rows;
        int rc = impl_->local.ForEachWith(key, [&](LocalRow& row) { rows.push_back(std::move(row)); });
        // As in LoadAll, `out` changes only when every row was read.
        if (rc == 0) out.swap(rows);
        return rc;
    });
}

// Rows go straight to the callee, so unlike the Load form a failure partway comes after some rows
// were already handed over. The callee must not treat them as the whole tree until the result is
// 0.
int Index::ForEachLocal(const std::function<void(LocalRow&)>& each) {
    return Read(impl_.get(), [&] { return impl_->local.ForEach(each); });
}
int Index::ForEachRemote(const std::function<void(RemoteRow&)>& each) {
    return Read(impl_.get(), [&] { return impl_->remote.ForEach(each); });
}
int Index::ForEachSynced(const std::function<void(SyncedNode&)>& each) {
    return Read(impl_.get(), [&] { return impl_->synced.ForEach(each); });
}

int Index::PutLocal(const LocalRow& row) { return Change(impl_.get(), [&] { return impl_->local.Put(row); }); }
int Index::PutRemote(const RemoteRow& row) { return Change(impl_.get(), [&] { return impl_->remote.Put(row); }); }
int Index::PutSynced(const SyncedNode& node) { return Change(impl_.get(), [&] { return impl_->synced.Put(node); }); }

int Index::DeleteLocal(const std::string& path) { return Change(impl_.get(), [&] { return impl_->local.Delete(path); }); }
int Index::DeleteRemote(const std::string& key) { return Change(impl_.get(), [&] { return impl_->remote.Delete(key); }); }
int Index::DeleteSynced(const std::string& key) { return Change(impl_.get(), [&] { return impl_->synced.Delete(key); }); }

int Index::DeleteLocalSubtree(const std::string& path) {
    return Change(impl_.get(), [&] { return impl_->local.DeleteSubtree(path); });
}
int Index::DeleteRemoteSubtree(const std::string& key) {
    return Change(impl_.get(), [&] { return impl_->remote.DeleteSubtree(key); });
}
int Index::DeleteSyncedSubtree(const std::string& key) {
    return Change(impl_.get(), [&] { return impl_->synced.DeleteSubtree(key); });
}

int Index::ClearLocal() { return Change(impl_.get(), [&] { return impl_->local.Clear(); }); }
int Index::ClearRemote() { return Change(impl_.get(), [&] { return impl_->remote.Clear(); }); }
int Index::ClearSynced() { return Change(impl_.get(), [&] { return impl_->synced.Clear(); }); }

int Index::GetCursor(std::string& cursor) {
    return Read(impl_.get(), [&] {
        const std::string name = schema::kCursorName;
        sql::Use use(impl_->meta_get);
        use.Bind(1, name);
        int step = use.Step();
        std::string value;
        // Without a row the value stays empty, which is how a missing cursor reads as "". The
        // caller's string is replaced only on success.
        if (step == SQLITE_ROW) sql::ReadValue(use.get(), 0, value);
        int rc = use.Result(step);
        if (rc == 0) cursor.swap(value);
        return rc;
    });
}

int Index::SetCursor(const std::string& cursor) {
    // Going through Change ties the cursor to the open batch. Stored together with the rows it
    // covers, it lands or vanishes with them; a cursor saved ahead of its rows would make the next
    // listing skip those changes.
    return Change(impl_.get(), [&] {
        const std::string name = schema::kCursorName;
        sql::Use use(impl_->meta_put);
        use.Bind(1, name);
        use.Bind(2, cursor);
        return use.Run();
    });
}

// Having no record is reported as -ENOENT, but through Read, so asking inside a batch does not
// mark the batch as failed.
int Index::GetUpload(const std::string& key, UploadRecord& out) {
    return Read(impl_.get(), [&] { return impl_->uploads.Get(key, out); });
}
// Transfer records share the batch with the trees, so clearing a finished transfer and storing its
// new rows can be one commit.
int Index::PutUpload(const UploadRecord& record) {
    return Change(impl_.get(), [&] { return impl_->uploads.Put(record); });
}
int Index::ClearUpload(const std::string& key) {
    return Change(impl_.get(), [&] { return impl_->uploads.Delete(key); });
}
int Index::LoadUploads(std::vector<UploadRecord>& out) {
    return Read(impl_.get(), [&] { return LoadAll(impl_->uploads, out); });
}

int Index::GetDownload(const std::string& key, DownloadRecord& out) {
    return Read(impl_.get(), [&] { return impl_->downloads.Get(key, out); });
}
int Index::PutDownload(const DownloadRecord& record) {
    return Change(impl_.get(), [&] { return impl_->downloads.Put(record); });
}
int Index::ClearDownload(const std::string& key) {
    return Change(impl_.get(), [&] { return impl_->downloads.Delete(key); });
}
// Same rule as for the trees: `out` is replaced whole or left alone.
int Index::LoadDownloads(std::vector<DownloadRecord>& out) {
    return Read(impl_.get(), [&] { return LoadAll(impl_->downloads, out); });
}

}  // namespace sky::sync
