// Which keys take no part: fixed rules, the user's lists, the size limit,
// and everything below an excluded folder.
#include <gtest/gtest.h>

#include <string>

#include "diag.h"
#include "daemon/plan/exclusions.h"
#include "names.h"
#include "owned_trees.h"

namespace sky::sync {
namespace {

// Fills a pair of in-memory trees, one per side, and checks yes-or-no verdicts of Exclusions on
// single keys. Each test adds its nodes first, since Expect takes the view of the trees and builds
// the Exclusions before it asks about the first row. Nodes are stored under their folded path, so
// adding the same path twice to one side replaces the earlier node, while the same path on both
// sides makes one entry with two versions.
void AddLocal(OwnedTrees& t, const std::string& path, NodeKind kind, int64_t size = 1) {
    LocalNode n;
    n.path = path, n.kind = kind, n.size = size;
    t.local[FoldKey(path)] = n;
}

void AddRemote(OwnedTrees& t, const std::string& path, NodeKind kind, int64_t size = 1) {
    RemoteNode n;
    n.path_display = path, n.path_lower = FoldKey(path), n.kind = kind, n.size = size;
    t.remote[FoldKey(path)] = n;
}

struct Row {
    const char* what;
    const char* key;
    bool excluded;
};

// Keys go to Excluded just as the row gives them, so a row must name the folded form: "/docs" for
// a node added as "/DOCS". The checks are EXPECT, not ASSERT, so a wrong row doesn't return early
// and the diagnostics descriptor is still put back at the end.
void Expect(OwnedTrees& t, const PlanSettings& s, std::initializer_list<Row> rows) {
    const int saved = SetDiagFd(kDiagDrop);
    Exclusions ex(t.View(), s);
    for (const Row& r : rows) EXPECT_EQ(ex.Excluded(r.key), r.excluded) << r.what << ": " << r.key;
    SetDiagFd(saved);
}

TEST(Exclusions, FixedRulesHoldForAWholeSubtree) {
    OwnedTrees t;
    AddLocal(t, "/a:b", NodeKind::Folder);
    AddLocal(t, "/a:b/x.txt", NodeKind::File);
    AddLocal(t, "/p", NodeKind::Folder);
    AddLocal(t, "/p/.dropbox.attr", NodeKind::Folder);
    AddLocal(t, "/p/.dropbox.attr/x.txt", NodeKind::File);
    AddRemote(t, "/#recycle", NodeKind::Folder);
    AddRemote(t, "/#recycle/old", NodeKind::File);
    AddLocal(t, "/p/thumbs.db.bak", NodeKind::File);
    AddRemote(t, "/q\"uote", NodeKind::File);
    Expect(t, {}, {
        {"forbidden character in a folder name", "/a:b", true},
        // The rules alone would pass it (its name is clean): its folder is out.
        {"inside that folder", "/a:b/x.txt", true},
        {"a name rule's folder", "/p/.dropbox.attr", true},
        {"inside it, though no path rule names it", "/p/.dropbox.attr/x.txt", true},
        {"recycle bin on the service side", "/#recycle/old", true},
        {"a name that only begins like a rule", "/p/thumbs.db.bak", false},
        {"a double quote is allowed", "/q\"uote", false},
        {"the folder around them", "/p", false},
    });
}

TEST(Exclusions, FilterPathsAreSubtreesInAnyCase) {
    OwnedTrees t;
    AddLocal(t, "/DOCS", NodeKind::Folder);
    AddLocal(t, "/DOCS/x", NodeKind::File);
    AddLocal(t, "/docs2", NodeKind::File);
    AddLocal(t, "/cafe\xcc\x81", NodeKind::Folder);
    AddLocal(t, "/cafe\xcc\x81/in", NodeKind::File);
    // Neither "/a" nor "/a/b" gets a node of its own, so the nested filter has to work from the
    // key alone.
    AddLocal(t, "/a/b/c", NodeKind::File);
    PlanSettings s;
    // The forms differ on purpose: a trailing slash, no leading slash, a composed accent. Were "/"
    // taken as the root folder, "/docs2" and "/a" would be excluded too, and both rows expect
    // false.
    s.filter_path = {"docs/", "caf\xc3\xa9", "/", "", "a/b"};
    Expect(t, s, {
        {"folder, other case, no leading slash", "/docs", true},
        {"below it", "/docs/x", true},
        {"a longer name is another entry", "/docs2", false},
        {"filter in NFC, disk in NFD", "/caf\xc3\xa9/in", true},
        {"nested filter", "/a/b/c", true},
        {"above a filter", "/a", false},
    });
}

TEST(Exclusions, ExtensionsAndSizeJudgeFilesOnEitherSide) {
    OwnedTrees t;
    AddLocal(t, "/a.TMP", NodeKind::File);
    AddLocal(t, "/dir.tmp", NodeKind::Folder);
    AddLocal(t, "/x.tar.gz", NodeKind::File);
    AddLocal(t, "/notgz", NodeKind::File);
    AddLocal(t, "/big", NodeKind::File, 101);
    AddRemote(t, "/big.remote", NodeKind::File, 101);
    AddLocal(t, "/edge", NodeKind::File, 100);
    AddRemote(t, "/mixed", NodeKind::File, 500);
    // This shares its key with the remote node of size 500. With a limit of 100 the local 5 would
    // pass alone, but the remote size puts the whole entry out.
    AddLocal(t, "/mixed", NodeKind::File, 5);
    PlanSettings s;
    s.filter_extname = {"tmp"};
    s.user_def_extname = {".tar.gz"};
    s.size_limit = 100;
    Expect(t, s, {
        {"extension in another case", "/a.tmp", true},
        {"folders have no extension", "/dir.tmp", false},
        {"a user extension of two parts, given with its dot", "/x.tar.gz", true},
        {"the suffix without its dot", "/notgz", false},
        {"over the limit", "/big", true},
        {"over the limit on the service", "/big.remote", true},
        {"at the limit", "/edge", false},
        {"over on one side is out on both", "/mixed", true},
    });
    // A limit of zero turns the size check off, so "/big" with its 101 passes now.
    s.size_limit = 0;
    Expect(t, s, {{"no limit", "/big", false}});
}

}  // namespace
}  // namespace sky::sync
