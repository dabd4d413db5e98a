// The statements of one table, prepared once from its field list, and the
// few things done with them: put, get, walk (all, or by the indexed
// column), delete one, delete a subtree, clear.
#pragma once

#include <functional>
#include <string>

#include "index_schema.h"
#include "index_sql.h"

namespace sky::sync {

// Prepare must succeed before any other method is called. The statements are shared by all calls
// on one object, and each call resets its statement on the way out, so a callback given to a walk
// must not start the same walk again on this object.
template <class Row>
class TableAccess {
public:
    using T = schema::Table<Row>;

    int Prepare(sql::Connection& db) {
        const std::string table = schema::Quoted(T::kName);
        const std::string id = schema::Quoted(T::kIdentity);
        // Column names and parameters are numbered in the order of the record's Fields, the same
        // order Put binds and Read reads; for DownloadRecord params becomes "?1, ?2, ?3, ?4, ?5".
        std::string cols, params;
        int n = 0;
        for (const std::string& c : schema::Columns<Row>()) {
            cols += (n ? ", " : "") + schema::Quoted(c.c_str());
            params += (n ? ", ?" : "?") + std::to_string(n + 1);
            ++n;
        }
        const std::string select = "SELECT " + cols + " FROM " + table;
        int rc = 0;
        if (rc == 0) rc = put_.Prepare(db, "INSERT OR REPLACE INTO " + table + " (" + cols + ") VALUES (" + params + ")");
        if (rc == 0) rc = all_.Prepare(db, select + " ORDER BY " + id);
        if (rc == 0) rc = one_.Prepare(db, select + " WHERE " + id + " = ?1");
        if (rc == 0) rc = del_.Prepare(db, "DELETE FROM " + table + " WHERE " + id + " = ?1");
        if (rc == 0)
            rc = sub_.Prepare(db, "DELETE FROM " + table + " WHERE " + id + " = ?1 OR (" + id + " >= ?2 AND " + id +
                                      " < ?3)");
        if (rc == 0) rc = clear_.Prepare(db, "DELETE FROM " + table);
        // Without an indexed column by_ stays unprepared, which its destructor accepts.
        if (rc == 0 && T::kIndexed)
            rc = by_.Prepare(db, select + " WHERE " + schema::Quoted(T::kIndexed) + " = ?1 ORDER BY " + id);
        return rc;
    }

    int Put(const Row& r) {
        if (!T::Valid(r)) return Refuse(put_, "a row without its key or identity");
        sql::Use use(put_);
        int i = 1;
        T::Fields(r, [&](const char*, const auto& v) { use.Bind(i++, v); });
        return use.Run();
    }

    // -ENOENT when there is no such row.
    int Get(const std::string& id, Row& out) {
        sql::Use use(one_);
        use.Bind(1, id);
        int step = use.Step();
        if (step == SQLITE_ROW) {
            Read(use.get(), out);
            return 0;
        }
        int rc = use.Result(step);
        return rc != 0 ? rc : -ENOENT;
    }

    int ForEach(const std::function<void(Row&)>& each) {
        sql::Use use(all_);
        return Walk(use, each);
    }

    // The rows whose indexed column (T::kIndexed) holds `value`.
    int ForEachWith(const std::string& value, const std::function<void(Row&)>& each) {
        // Goes through all_ to reach the connection, since by_ was not prepared for such a table.
        if (!T::kIndexed) return Refuse(all_, "no indexed column");
        sql::Use use(by_);
        use.Bind(1, value);
        return Walk(use, each);
    }

    // Deleting an identity that has no row is a success, not -ENOENT.
    int Delete(const std::string& id) {
        sql::Use use(del_);
        use.Bind(1, id);
        return use.Run();
    }

    // `id` (a trailing "/" aside) and every identity that continues it
    // with "/": the range from id + "/" up to id + "0", the byte after '/'.
    int DeleteSubtree(const std::string& id) {
        // An empty id would give the range "/" to "0", which is every absolute path in the table.
        if (id.empty()) return Refuse(sub_, "an empty subtree");
        const std::string stem = id.back() == '/' ? id.substr(0, id.size() - 1) : id;
        // For "/a" the range runs from "/a/" to "/a0": "/a/b" is in it, "/a.txt" and "/ab" are
        // not. Both bounds are named variables because Bind keeps no copy of the text and they
        // must live until the step.
        const std::string lo = stem + "/", hi = stem + "0";
        sql::Use use(sub_);
        use.Bind(1, stem);
        use.Bind(2, lo);
        use.Bind(3, hi);
        return use.Run();
    }

    int Clear() {
        sql::Use use(clear_);
        return use.Run();
    }

private:
    static int Walk(sql::Use& use, const std::function<void(Row&)>& each) {
        // One row serves the whole walk. The callback may move out of it, since Read assigns every
        // stored field again, but must not keep a reference to it.
        Row row;
        int step;
        while ((step = use.Step()) == SQLITE_ROW) {
            Read(use.get(), row);
            each(row);
        }
        return use.Result(step);
    }

    static void Read(sqlite3_stmt* s, Row& r) {
        // Result columns count from 0, while the parameters bound in Put count from 1.
        int i = 0;
        T::Fields(r, [&](const char*, auto& v) { sql::ReadValue(s, i++, v); });
    }

    static int Refuse(sql::Statement& s, const char* what) {
        s.db().SetError(std::string(T::kName) + ": " + what);
        return -EINVAL;
    }

    sql::Statement put_, all_, one_, del_, sub_, clear_, by_;
};

}  // namespace sky::sync
