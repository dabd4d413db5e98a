/*
 * Lists the folders directly inside one folder by querying the index database. A call opens its
 * own connection, confirms that the parent is a folder, then runs one query over a range of keys
 * and collects the display paths. No connection or statement outlives the call.
 */
#include "folder_reader.h"

#include <unistd.h>

#include "index.h"
#include "index_schema.h"
#include "index_sql.h"
#include "tree.h"

namespace sky::sync {

namespace {

using schema::Quoted;

// Whether the parent is a folder of the remote tree.
int FolderExists(sql::Connection& db, const std::string& key) {
    sql::Statement s;
    int rc = s.Prepare(db, "SELECT 1 FROM " + Quoted(schema::Table<RemoteRow>::kName) +
                               " WHERE \"key\" = ?1 AND \"kind\" = ?2");
    if (rc != 0) return rc;
    sql::Use use(s);
    use.Bind(1, key);
    use.Bind(2, NodeKind::Folder);
    int step = use.Step();
    if (step == SQLITE_ROW) return 0;
    // The kind is part of the query, so a key that names a file ends here as -ENOENT too.
    return step == SQLITE_DONE ? -ENOENT : use.Result(step);
}

}  // namespace

int ReadChildFolders(const std::string& index_path, const std::string& parent_key,
                     std::vector<std::string>& display_paths) {
    display_paths.clear();
    if (access(index_path.c_str(), F_OK) != 0) return -ENOENT;
    sql::Connection db;
    int rc = db.Open(index_path, true);
    if (rc != 0) return rc;
    sqlite3_busy_timeout(db.get(), 1000);
    // An empty key, the top, is not looked up, so an empty tree gives an empty list and not
    // -ENOENT.
    if (!parent_key.empty() && (rc = FolderExists(db, parent_key)) != 0) return rc;
    // Keys below the parent lie between parent + "/" and parent + "0" ("0"
    // follows "/"); the children are those with no "/" after the prefix.
    const std::string from = parent_key + "/";
    const std::string to = parent_key + "0";
    const int64_t rest = static_cast<int64_t>(from.size()) + 1;
    sql::Statement s;
    rc = s.Prepare(db, "SELECT \"path_display\" FROM " + Quoted(schema::Table<RemoteRow>::kName) +
                           " WHERE \"key\" > ?1 AND \"key\" < ?2 AND \"kind\" = ?3"
                           " AND instr(substr(\"key\", ?4), '/') = 0 ORDER BY \"key\"");
    if (rc != 0) return rc;
    sql::Use use(s);
    use.Bind(1, from);
    use.Bind(2, to);
    use.Bind(3, NodeKind::Folder);
    use.Bind(4, rest);
    int step;
    while ((step = use.Step()) == SQLITE_ROW) {
        std::string path;
        sql::ReadValue(use.get(), 0, path);
        display_paths.push_back(std::move(path));
    }
    // The loop also stops on an error, and the paths read before it stay in the list; use them
    // only when the result is 0.
    return use.Result(step);
}

}  // namespace sky::sync
