// The index's hold on SQLite: an owned connection and owned prepared
// statements, SQLite's results as negative errno values, and the binding
// and reading of the few value types the trees use. Only the index's own
// sources include this.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "compact_text.h"
#include "content_digest.h"

namespace sky::sync::sql {

// SQLite's result (with the errno of a failed system call, when SQLite
// kept one) as 0 or a negative errno: -ENOSPC full, -EBADMSG corrupt or
// not a database, -EBUSY locked, -EROFS read-only, -ENOMEM, -EINVAL a
// refused value, -EIO and -1 otherwise.
int ErrnoOf(int sqlite_rc, int system_errno);

// True for the results that say the file is damaged or not SQLite at all.
bool IsCorruption(int sqlite_rc);

class Connection {
public:
    Connection() = default;
    ~Connection() { Close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens an existing file, without following a symbolic link and
    // without SQLite's own mutexes (one thread uses it). Read-only, SQLite
    // changes nothing on close either (no checkpoint, no log removed).
    int Open(const std::string& path, bool read_only = false);
    void Close();
    sqlite3* get() const { return db_; }
    bool valid() const { return db_ != nullptr; }

    // Records SQLite's message for `sqlite_rc` and returns it as an errno.
    int Fail(int sqlite_rc) noexcept;
    // Runs statements that return no rows (schema, pragmas).
    int Exec(const std::string& sql);
    // The first column of the first row of a one-off query, as text.
    int QueryText(const std::string& sql, std::string& out);
    int QueryInt(const std::string& sql, int64_t& out);
    // The primary SQLite result of the last failure, for telling corruption
    // from other trouble.
    int LastSqliteRc() const { return iLastRc_; }
    const std::string& LastError() const { return strError_; }
    // Keeps the words of a failure; never throws (a message that cannot
    // be copied leaves the one before).
    void SetError(const char* text) noexcept;
    void SetError(const std::string& text) noexcept { SetError(text.c_str()); }

private:
    sqlite3* db_ = nullptr;
    int iLastRc_ = SQLITE_OK;
    std::string strError_;
};

// A prepared statement, finalized by its destructor. Declared after the
// Connection that made it, so it goes first.
class Statement {
public:
    Statement() = default;
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepared once and kept (SQLITE_PREPARE_PERSISTENT).
    int Prepare(Connection& db, const std::string& sql);
    sqlite3_stmt* get() const { return stmt_; }
    Connection& db() const { return *db_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    Connection* db_ = nullptr;
};

// One use of a statement: binds, steps, and on every way out resets the
// statement and clears its bindings, so no statement is left mid-step
// holding a read transaction open.
class Use {
public:
    explicit Use(Statement& s) : s_(s) {}
    ~Use() {
        if (!s_.get()) return;
        sqlite3_reset(s_.get());
        sqlite3_clear_bindings(s_.get());
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    // Binds the 1-based parameter. A failed bind is kept and reported by
    // the next Step.
    template <class T>
    void Bind(int i, const T& v);
    // Text is bound without a copy (SQLITE_STATIC): it must outlive the
    // step, which a temporary does not.
    void Bind(int i, std::string&& v) = delete;
    // SQLITE_ROW, SQLITE_DONE, or a failure already recorded on the
    // connection (see Result).
    int Step();
    // Steps a statement that returns no rows: 0 or a negative errno.
    int Run();
    // 0 after SQLITE_ROW or SQLITE_DONE, else the failure as an errno.
    int Result(int step_rc);
    sqlite3_stmt* get() const { return s_.get(); }

private:
    Statement& s_;
    int iBindRc_ = SQLITE_OK;
};

// The value types of the records. Text is bound as the exact bytes it
// holds (names on disk need not be UTF-8); unsigned 64-bit values travel
// bit for bit in SQLite's signed integers; enumerations as their numbers.
inline int BindValue(sqlite3_stmt* s, int i, const std::string& v) {
    if (v.size() > INT32_MAX) return SQLITE_TOOBIG;
    return sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}
template <class T, std::enable_if_t<std::is_integral<T>::value || std::is_enum<T>::value, int> = 0>
int BindValue(sqlite3_stmt* s, int i, T v) {
    return sqlite3_bind_int64(s, i, static_cast<sqlite3_int64>(v));
}

inline void ReadValue(sqlite3_stmt* s, int i, std::string& v) {
    const unsigned char* p = sqlite3_column_text(s, i);
    v.assign(p ? reinterpret_cast<const char*>(p) : "", static_cast<size_t>(sqlite3_column_bytes(s, i)));
}
template <class T, std::enable_if_t<std::is_integral<T>::value || std::is_enum<T>::value, int> = 0>
void ReadValue(sqlite3_stmt* s, int i, T& v) {
    v = static_cast<T>(sqlite3_column_int64(s, i));
}

// A content hash as the text it was given as: its hex digits.
inline int BindValue(sqlite3_stmt* s, int i, const ContentDigest& v) {
    const std::string text = v.Text();
    return sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
inline void ReadValue(sqlite3_stmt* s, int i, ContentDigest& v) {
    const unsigned char* p = sqlite3_column_text(s, i);
    v = ContentDigest(std::string_view(p ? reinterpret_cast<const char*>(p) : "",
                                       static_cast<size_t>(sqlite3_column_bytes(s, i))));
}

inline const char* SqlType(const std::string&) { return "TEXT"; }
inline const char* SqlType(const ContentDigest&) { return "TEXT"; }

inline int BindValue(sqlite3_stmt* s, int i, const CompactText& v) {
    const std::string_view text = v.view();
    return sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
inline void ReadValue(sqlite3_stmt* s, int i, CompactText& v) {
    const unsigned char* p = sqlite3_column_text(s, i);
    v = CompactText(std::string_view(p ? reinterpret_cast<const char*>(p) : "",
                                     static_cast<size_t>(sqlite3_column_bytes(s, i))));
}
inline const char* SqlType(const CompactText&) { return "TEXT"; }
template <class T, std::enable_if_t<std::is_integral<T>::value || std::is_enum<T>::value, int> = 0>
const char* SqlType(const T&) {
    return "INTEGER";
}

template <class T>
void Use::Bind(int i, const T& v) {
    if (iBindRc_ != SQLITE_OK) return;
    iBindRc_ = BindValue(s_.get(), i, v);
}

}  // namespace sky::sync::sql
