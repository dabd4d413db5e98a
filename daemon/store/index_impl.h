// What an open Index holds, shared by its sources. Members are destroyed
// in reverse order: the statements, then the connection, then the lock.
#pragma once

#include <new>
#include <string>

#include "index.h"
#include "index_sql.h"
#include "index_table.h"
#include "sys_result.h"

namespace sky::sync {

struct Index::Impl {
    UniqueFd lock;
    sql::Connection db;
    TableAccess<LocalRow> local;
    TableAccess<RemoteRow> remote;
    TableAccess<SyncedNode> synced;
    TableAccess<UploadRecord> uploads;
    TableAccess<DownloadRecord> downloads;
    sql::Statement begin, commit, rollback, meta_get, meta_put;
    bool in_batch = false;
    int batch_rc = 0;  // the first failure of the open batch

    // index_open.cpp
    int Open(const std::string& path, IndexOpenInfo& info);

    bool IsOpen() const { return db.valid(); }
    // Records `what` as the last error and returns `rc`.
    int Fail(int rc, const std::string& what) {
        db.SetError(what);
        return rc;
    }

private:
    int TakeFile(const std::string& path, IndexOpenInfo& info, bool& created);
    int Inspect(const std::string& path, IndexOpenInfo& info, bool& empty);
    static int InspectWith(sql::Connection& look, IndexOpenInfo& info, bool& empty);
    int Configure();
    int CreateSchema();
    int Prepare();
    int Replace(const std::string& path, IndexOpenInfo& info);
};

// Public operations end here: an allocation that fails becomes -ENOMEM,
// nothing else escapes either.
template <class F>
int Guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    } catch (...) {
        return -1;
    }
}

}  // namespace sky::sync
