// SQLite's connection and statements, owned, and its results as errno.
#include "index_sql.h"

#include <cerrno>

namespace sky::sync::sql {

int ErrnoOf(int sqlite_rc, int system_errno) {
    switch (sqlite_rc & 0xFF) {
        case SQLITE_OK: case SQLITE_ROW: case SQLITE_DONE: return 0;
        case SQLITE_NOMEM: return -ENOMEM;
        case SQLITE_BUSY: case SQLITE_LOCKED: return -EBUSY;
        case SQLITE_READONLY: return -EROFS;
        case SQLITE_FULL: return -ENOSPC;
        case SQLITE_CORRUPT: case SQLITE_NOTADB: return -EBADMSG;
        case SQLITE_PERM: case SQLITE_AUTH: return -EACCES;
        case SQLITE_TOOBIG: return -E2BIG;
        case SQLITE_CONSTRAINT: case SQLITE_MISMATCH: case SQLITE_RANGE: return -EINVAL;
        case SQLITE_CANTOPEN: case SQLITE_IOERR:
            // EWOULDBLOCK is kept for "another instance holds the index".
            return system_errno > 0 && system_errno != EWOULDBLOCK ? -system_errno : -EIO;
        default: return -1;
    }
}

bool IsCorruption(int sqlite_rc) {
    int rc = sqlite_rc & 0xFF;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

int Connection::Open(const std::string& path, bool read_only) {
    Close();
    const int mode = read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    int rc = sqlite3_open_v2(path.c_str(), &db_, mode | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        // A handle comes back even when the open fails, with the message.
        int err = Fail(rc);
        Close();
        return err;
    }
    sqlite3_extended_result_codes(db_, 1);
    return 0;
}

void Connection::Close() {
    // Statements are finalized before their connection (declaration
    // order); _v2 still waits for any left, rather than leaking the handle.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

int Connection::Fail(int sqlite_rc) noexcept {
    iLastRc_ = sqlite_rc & 0xFF;
    int sys = db_ ? sqlite3_system_errno(db_) : 0;
    SetError(db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(sqlite_rc));
    return ErrnoOf(sqlite_rc, sys);
}

void Connection::SetError(const char* text) noexcept {
    try {
        strError_ = text ? text : "";
    } catch (...) {
    }
}

int Connection::Exec(const std::string& sql) {
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? 0 : Fail(rc);
}

namespace {

// The first column of the first row; `out` is left as it was without a row.
template <typename T>
int QueryFirst(Connection& db, const std::string& sql, T& out) {
    Statement s;
    int rc = s.Prepare(db, sql);
    if (rc != 0) return rc;
    Use use(s);
    int step = use.Step();
    if (step == SQLITE_ROW) ReadValue(use.get(), 0, out);
    return use.Result(step);
}

}  // namespace

int Connection::QueryText(const std::string& sql, std::string& out) { return QueryFirst(*this, sql, out); }

int Connection::QueryInt(const std::string& sql, int64_t& out) { return QueryFirst(*this, sql, out); }

int Statement::Prepare(Connection& db, const std::string& sql) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    db_ = &db;
    int rc = sqlite3_prepare_v3(db.get(), sql.c_str(), static_cast<int>(sql.size()) + 1,
                                SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    return rc == SQLITE_OK ? 0 : db.Fail(rc);
}

int Use::Step() {
    if (iBindRc_ != SQLITE_OK) {
        s_.db().Fail(iBindRc_);
        s_.db().SetError(sqlite3_errstr(iBindRc_));
        return iBindRc_;
    }
    int rc = sqlite3_step(s_.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) s_.db().Fail(rc);
    return rc;
}

int Use::Run() { return Result(Step()); }

int Use::Result(int step_rc) {
    if (step_rc == SQLITE_ROW || step_rc == SQLITE_DONE) return 0;
    return ErrnoOf(step_rc, sqlite3_system_errno(s_.db().get()));
}

}  // namespace sky::sync::sql
