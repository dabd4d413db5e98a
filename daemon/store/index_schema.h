// The index's tables. Each stored record names its table, its identity
// column and its fields, in one place: a field added to a record in
// tree.h is one line in its Fields (and a new kVersion; an index of the
// old tables is then set aside and rebuilt, see index_open.cpp). The SQL of
// every table and statement is made from these lists.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "index.h"
#include "index_sql.h"

namespace sky::sync::schema {

// Raised whenever a table below changes.
constexpr int kVersion = 2;
// Marks the file as an index of ours in SQLite's header ("SKYL").
constexpr int kApplicationId = 0x534B594C;

template <class Row>
struct Table;

// The number of fields of a record (an aggregate): the most initializers
// it takes. A field added to a record that its Fields below do not store
// would be lost at every restart; the checks after each Table stop the
// build instead.
struct AnyField {
    template <class T>
    operator T() const;
};
template <class T, class... A>
constexpr auto Takes(int) -> decltype(T{A{}...}, true) {
    return true;
}
template <class T, class... A>
constexpr bool Takes(...) {
    return false;
}
template <class T, class... A>
constexpr size_t FieldCount() {
    if constexpr (sizeof...(A) > 64 || !Takes<T, A..., AnyField>(0))
        return sizeof...(A);
    else
        return FieldCount<T, A..., AnyField>();
}
#define SKY_INDEX_STORES(Record, n) \
    static_assert(FieldCount<Record>() == (n), #Record " has fields its table does not store: add them to Fields and raise kVersion")

template <>
struct Table<LocalRow> {
    static constexpr const char* kName = "local";
    static constexpr const char* kIdentity = "path";
    static constexpr const char* kIndexed = "key";  // two paths may share a key
    static const std::string& Identity(const LocalRow& r) { return r.node.path; }
    static bool Valid(const LocalRow& r) { return !r.key.empty() && !r.node.path.empty(); }
    template <class R, class F>
    static void Fields(R& r, F&& f) {
        f("key", r.key);
        f("path", r.node.path);
        f("kind", r.node.kind);
        f("inode", r.node.inode);
        f("size", r.node.size);
        f("mtime_ns", r.node.mtime_ns);
        f("ctime_ns", r.node.ctime_ns);
        f("content_hash", r.node.content_hash);
    }
};
SKY_INDEX_STORES(LocalRow, 2);
SKY_INDEX_STORES(LocalNode, 7);

template <>
struct Table<RemoteRow> {
    static constexpr const char* kName = "remote";
    static constexpr const char* kIdentity = "key";
    static constexpr const char* kIndexed = nullptr;
    static const std::string& Identity(const RemoteRow& r) { return r.key; }
    static bool Valid(const RemoteRow& r) { return !r.key.empty(); }
    template <class R, class F>
    static void Fields(R& r, F&& f) {
        f("key", r.key);
        f("id", r.node.id);
        f("path_display", r.node.path_display);
        f("path_lower", r.node.path_lower);
        f("kind", r.node.kind);
        f("rev", r.node.rev);
        f("content_hash", r.node.content_hash);
        f("size", r.node.size);
        f("server_modified", r.node.server_modified);
    }
};
SKY_INDEX_STORES(RemoteRow, 2);
SKY_INDEX_STORES(RemoteNode, 8);

template <>
struct Table<SyncedNode> {
    static constexpr const char* kName = "synced";
    static constexpr const char* kIdentity = "key";
    static constexpr const char* kIndexed = nullptr;
    static const std::string& Identity(const SyncedNode& r) { return r.key; }
    static bool Valid(const SyncedNode& r) { return !r.key.empty(); }
    template <class R, class F>
    static void Fields(R& r, F&& f) {
        f("key", r.key);
        f("local_path", r.local_path);
        f("remote_path", r.remote_path);
        f("kind", r.kind);
        f("id", r.id);
        f("rev", r.rev);
        f("content_hash", r.content_hash);
        f("size", r.size);
        f("inode", r.inode);
        f("mtime_ns", r.mtime_ns);
        f("ctime_ns", r.ctime_ns);
        f("tombstone", r.tombstone);
    }
};
SKY_INDEX_STORES(SyncedNode, 12);

template <>
struct Table<UploadRecord> {
    static constexpr const char* kName = "uploads";
    static constexpr const char* kIdentity = "key";
    static constexpr const char* kIndexed = nullptr;
    static const std::string& Identity(const UploadRecord& r) { return r.key; }
    static bool Valid(const UploadRecord& r) { return !r.key.empty(); }
    template <class R, class F>
    static void Fields(R& r, F&& f) {
        f("key", r.key);
        f("local_path", r.local_path);
        f("session_id", r.session_id);
        f("offset", r.offset);
        f("size", r.size);
        f("mtime_ns", r.mtime_ns);
        f("ctime_ns", r.ctime_ns);
        f("inode", r.inode);
        f("started", r.started);
    }
};
SKY_INDEX_STORES(UploadRecord, 9);

template <>
struct Table<DownloadRecord> {
    static constexpr const char* kName = "downloads";
    static constexpr const char* kIdentity = "key";
    static constexpr const char* kIndexed = nullptr;
    static const std::string& Identity(const DownloadRecord& r) { return r.key; }
    static bool Valid(const DownloadRecord& r) { return !r.key.empty(); }
    template <class R, class F>
    static void Fields(R& r, F&& f) {
        f("key", r.key);
        f("temp_path", r.temp_path);
        f("rev", r.rev);
        f("size", r.size);
        f("started", r.started);
    }
};
SKY_INDEX_STORES(DownloadRecord, 5);
#undef SKY_INDEX_STORES

// Small named values: the listing cursor.
extern const char kMetaTable[];
extern const char kCursorName[];

// Identifiers are always quoted: a field may be called like an SQL word
// ("offset").
inline std::string Quoted(const char* name) { return std::string("\"") + name + "\""; }

template <class Row>
std::vector<std::string> Columns() {
    std::vector<std::string> names;
    Row row{};
    Table<Row>::Fields(row, [&](const char* name, auto&) { names.push_back(name); });
    return names;
}

// "CREATE TABLE ..." as SQLite keeps it in its schema, so an open can
// compare what the file holds with what this build makes.
template <class Row>
std::string CreateTable() {
    std::string sql = std::string("CREATE TABLE ") + Quoted(Table<Row>::kName) + " (";
    Row row{};
    Table<Row>::Fields(row, [&](const char* name, auto& v) {
        sql += Quoted(name) + " " + sql::SqlType(v) + " NOT NULL, ";
    });
    return sql + "PRIMARY KEY (" + Quoted(Table<Row>::kIdentity) + ")) WITHOUT ROWID";
}

template <class Row>
std::string IndexName() {
    return Table<Row>::kIndexed ? std::string(Table<Row>::kName) + "_by_" + Table<Row>::kIndexed : "";
}

template <class Row>
std::string CreateIndex() {
    if (!Table<Row>::kIndexed) return "";
    return "CREATE INDEX " + Quoted(IndexName<Row>().c_str()) + " ON " + Quoted(Table<Row>::kName) + " (" +
           Quoted(Table<Row>::kIndexed) + ")";
}

// Every table and index of the schema with the SQL that makes it, by name.
std::vector<std::pair<std::string, std::string>> Objects();

}  // namespace sky::sync::schema
