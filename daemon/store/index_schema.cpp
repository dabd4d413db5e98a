// The schema as this build makes it.
#include "index_schema.h"

#include <algorithm>

namespace sky::sync::schema {

const char kMetaTable[] = "meta";
const char kCursorName[] = "cursor";

namespace {

template <class Row>
void Add(std::vector<std::pair<std::string, std::string>>& out) {
    out.emplace_back(Table<Row>::kName, CreateTable<Row>());
    if (Table<Row>::kIndexed) out.emplace_back(IndexName<Row>(), CreateIndex<Row>());
}

}  // namespace

std::vector<std::pair<std::string, std::string>> Objects() {
    std::vector<std::pair<std::string, std::string>> out;
    Add<LocalRow>(out);
    Add<RemoteRow>(out);
    Add<SyncedNode>(out);
    Add<UploadRecord>(out);
    Add<DownloadRecord>(out);
    out.emplace_back(kMetaTable, "CREATE TABLE " + Quoted(kMetaTable) +
                                     " (\"name\" TEXT NOT NULL, \"value\" TEXT NOT NULL, PRIMARY KEY (\"name\")) "
                                     "WITHOUT ROWID");
    // StoredObjects reads the file's schema ordered by name and InspectWith compares the two lists
    // whole, so unsorted a matching file would count as WrongVersion. CreateSchema also runs them
    // in this order: "local" sorts before "local_by_key", so the table exists before its index.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace sky::sync::schema
