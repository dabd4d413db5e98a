// Opening the index: the lock, the file, what the file holds, and an
// unusable file replaced by a fresh index. A file is judged unusable only
// on what it holds (not SQLite, damaged, not ours, another schema); any
// other trouble (no permission, a full disk) is returned and the file is
// left alone.
#include <cstdio>

#include "index_files.h"
#include "index_impl.h"
#include "index_schema.h"

namespace sky::sync {

namespace {

std::string Hex(int64_t v) {
    char buf[24];
    snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(v) & 0xFFFFFFFFull);
    return buf;
}

// What the file's schema holds: every table and index by name with its SQL.
int StoredObjects(sql::Connection& db, std::vector<std::pair<std::string, std::string>>& out) {
    sql::Statement s;
    int rc = s.Prepare(db, "SELECT name, sql FROM sqlite_schema WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
    if (rc != 0) return rc;
    sql::Use use(s);
    int step;
    while ((step = use.Step()) == SQLITE_ROW) {
        std::pair<std::string, std::string> object;
        sql::ReadValue(use.get(), 0, object.first);
        sql::ReadValue(use.get(), 1, object.second);
        out.push_back(std::move(object));
    }
    return use.Result(step);
}

// A failed read that says the file itself is bad becomes the problem;
// anything else stays a failure.
int Judge(sql::Connection& db, int rc, IndexOpenInfo& info) {
    if (rc == 0 || !sql::IsCorruption(db.LastSqliteRc())) return rc;
    info.problem = db.LastSqliteRc() == SQLITE_NOTADB ? IndexProblem::NotADatabase : IndexProblem::Corrupt;
    info.detail = db.LastError();
    return 0;
}

}  // namespace

const char* IndexProblemName(IndexProblem problem) {
    switch (problem) {
        case IndexProblem::None: return "none";
        case IndexProblem::NotADatabase: return "not a database";
        case IndexProblem::Corrupt: return "corrupt";
        case IndexProblem::Foreign: return "foreign";
        case IndexProblem::WrongVersion: return "wrong version";
    }
    return "unknown";
}

// Sets info.problem for an unusable file; `empty` for a database with
// nothing in it yet (made but never given its tables). Looks through a
// read-only connection of its own: a file that is to be set aside must go
// as it was found, with its log, not checkpointed by our close.
int Index::Impl::Inspect(const std::string& path, IndexOpenInfo& info, bool& empty) {
    sql::Connection look;
    int rc = look.Open(path, true);
    if (rc == 0) rc = InspectWith(look, info, empty);
    if (rc != 0) db.SetError(look.LastError());
    return rc;
}

int Index::Impl::InspectWith(sql::Connection& look, IndexOpenInfo& info, bool& empty) {
    int64_t app = 0, version = 0;
    int rc = look.QueryInt("PRAGMA application_id", app);
    if (rc == 0) rc = look.QueryInt("PRAGMA user_version", version);
    std::vector<std::pair<std::string, std::string>> objects;
    if (rc == 0) rc = StoredObjects(look, objects);
    if (rc != 0) return Judge(look, rc, info);

    empty = app == 0 && version == 0 && objects.empty();
    if (empty) return 0;
    if (app != schema::kApplicationId) {
        info.problem = IndexProblem::Foreign;
        info.detail = "application id " + Hex(app) + " with " + std::to_string(objects.size()) + " tables and indexes";
        return 0;
    }
    if (version != schema::kVersion) {
        info.problem = IndexProblem::WrongVersion;
        info.detail = "schema version " + std::to_string(version) + ", this build's is " + std::to_string(schema::kVersion);
        return 0;
    }
    if (objects != schema::Objects()) {
        info.problem = IndexProblem::WrongVersion;
        info.detail = "schema version " + std::to_string(version) + " but other tables than this build's";
        return 0;
    }
    // Every page is read once: a file cut short or damaged is found now,
    // not in the middle of the first sync.
    std::string check;
    rc = look.QueryText("PRAGMA quick_check", check);
    if (rc != 0) return Judge(look, rc, info);
    if (check != "ok") {
        info.problem = IndexProblem::Corrupt;
        info.detail = check;
    }
    return 0;
}

int Index::Impl::Configure() {
    // synchronous=NORMAL in WAL: a power cut may lose the last commits,
    // never the database; a rescan recovers what they recorded.
    // journal_size_limit: the log of a first sync's large batch is cut back
    // once copied into the database.
    int rc = db.Exec("PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; PRAGMA journal_size_limit=4194304");
    if (rc != 0) return rc;
    std::string mode;
    rc = db.QueryText("PRAGMA journal_mode=WAL", mode);
    if (rc != 0) return rc;
    if (mode != "wal") return Fail(-EIO, "write-ahead log refused (journal mode " + mode + ")");
    // Only someone reading the file by hand can hold it; wait for them
    // briefly rather than fail.
    sqlite3_busy_timeout(db.get(), 1000);
    return 0;
}

int Index::Impl::CreateSchema() {
    int rc = db.Exec("BEGIN IMMEDIATE");
    for (const auto& object : schema::Objects())
        if (rc == 0) rc = db.Exec(object.second);
    if (rc == 0) rc = db.Exec("PRAGMA application_id=" + std::to_string(schema::kApplicationId));
    if (rc == 0) rc = db.Exec("PRAGMA user_version=" + std::to_string(schema::kVersion));
    if (rc == 0) rc = db.Exec("COMMIT");
    if (rc != 0 && !sqlite3_get_autocommit(db.get())) sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}

int Index::Impl::Prepare() {
    const std::string meta = schema::Quoted(schema::kMetaTable);
    int rc = local.Prepare(db);
    if (rc == 0) rc = remote.Prepare(db);
    if (rc == 0) rc = synced.Prepare(db);
    if (rc == 0) rc = uploads.Prepare(db);
    if (rc == 0) rc = downloads.Prepare(db);
    if (rc == 0) rc = begin.Prepare(db, "BEGIN IMMEDIATE");
    if (rc == 0) rc = commit.Prepare(db, "COMMIT");
    if (rc == 0) rc = rollback.Prepare(db, "ROLLBACK");
    if (rc == 0) rc = meta_get.Prepare(db, "SELECT \"value\" FROM " + meta + " WHERE \"name\" = ?1");
    if (rc == 0) rc = meta_put.Prepare(db, "INSERT OR REPLACE INTO " + meta + " (\"name\", \"value\") VALUES (?1, ?2)");
    return rc;
}

// The unusable file goes aside with its log; a new empty one takes its
// place.
int Index::Impl::Replace(const std::string& path, IndexOpenInfo& info) {
    int rc = index_files::MoveAside(path, info.moved_to);
    if (rc != 0) return Fail(rc, "cannot move the unusable index aside: " + info.detail);
    bool created = false;
    rc = index_files::EnsureDatabaseFile(path, created);
    return rc != 0 ? Fail(rc, "cannot make a new index at " + path) : 0;
}

// The lock, then a database file of the user's at `path`; `created` when
// there was none.
int Index::Impl::TakeFile(const std::string& path, IndexOpenInfo& info, bool& created) {
    int rc = index_files::TakeLock(path, lock);
    if (rc == kIndexInUse) return Fail(rc, path + " is in use by another process");
    if (rc != 0) return Fail(rc, "cannot lock " + path + ".lock");
    rc = index_files::EnsureDatabaseFile(path, created);
    if (rc != 0) return Fail(rc, "cannot open " + path);
    if (!created) return 0;
    // A log without its database would be replayed into the new one.
    std::string stray;
    rc = index_files::MoveAsideCompanions(path, stray);
    if (rc != 0) return Fail(rc, "cannot move aside the log of a removed index");
    if (!stray.empty()) info.detail = "a log without its database, moved to " + stray;
    return 0;
}

int Index::Impl::Open(const std::string& path, IndexOpenInfo& info) {
    info = IndexOpenInfo();
    if (path.empty()) return Fail(-EINVAL, "no index path");
    bool created = false;
    int rc = TakeFile(path, info, created);
    if (rc != 0) return rc;

    bool empty = true;
    if (!created) rc = Inspect(path, info, empty);
    if (rc == 0 && info.problem != IndexProblem::None) {
        rc = Replace(path, info);
        empty = true;
    }
    if (rc == 0) rc = db.Open(path);
    if (rc == 0) rc = Configure();
    if (rc == 0 && empty) rc = CreateSchema();
    if (rc == 0) rc = Prepare();
    if (rc == 0 && empty) rc = index_files::SyncFolderOf(path);
    if (rc != 0) return rc;
    info.created = empty;
    return 0;
}

}  // namespace sky::sync
