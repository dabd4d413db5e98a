// The account's folders read from the index by another connection while
// the engine's stays open: the children of a folder only, folders only, in
// key order; a folder that is not there is told apart from an empty one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folder_reader.h"
#include "harness.h"
#include "index.h"

using namespace sky::sync;

namespace {

RemoteRow Row(const std::string& key, const std::string& display, NodeKind kind) {
    RemoteRow r;
    r.key = key;
    r.node.path_display = display;
    r.node.path_lower = key;
    r.node.kind = kind;
    r.node.id = CompactText("id:" + key);
    return r;
}

}  // namespace

TEST(FolderReader, ChildFoldersOfEachFolder) {
    const std::string db = skytest::TempDir() + "/index.db";
    Index index;
    ASSERT_EQ(index.Open(db), 0);
    for (const RemoteRow& r : {Row("/photos", "/Photos", NodeKind::Folder), Row("/photos/2024", "/Photos/2024", NodeKind::Folder),
                               Row("/photos/2024/trip", "/Photos/2024/Trip", NodeKind::Folder),
                               Row("/photos/cat.jpg", "/Photos/cat.jpg", NodeKind::File),
                               Row("/photos0", "/Photos0", NodeKind::Folder), Row("/docs", "/Docs", NodeKind::Folder),
                               Row("/readme.txt", "/README.txt", NodeKind::File)})
        ASSERT_EQ(index.PutRemote(r), 0);

    struct Case {
        std::string parent;
        int rc;
        std::vector<std::string> children;
    };
    const Case cases[] = {
        {"", 0, {"/Docs", "/Photos", "/Photos0"}},
        {"/photos", 0, {"/Photos/2024"}},
        {"/photos/2024", 0, {"/Photos/2024/Trip"}},
        {"/photos/2024/trip", 0, {}},
        {"/missing", -ENOENT, {}},
        {"/readme.txt", -ENOENT, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        EXPECT_EQ(ReadChildFolders(db, c.parent, got), c.rc) << c.parent;
        EXPECT_EQ(got, c.children) << c.parent;
    }
    std::vector<std::string> got;
    EXPECT_EQ(ReadChildFolders(skytest::TempDir() + "/none.db", "", got), -ENOENT);
}
