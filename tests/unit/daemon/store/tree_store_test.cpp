// The engine's trees in memory and in the index stay alike: after every
// kind of step (a scan, a listing's changes, an action's outcome), a store
// loaded afresh from the index holds what the running one holds, so a
// restart plans from what was seen. And the planner's view leaves out the
// local names that fold to one key, keeping the one agreed on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "index.h"
#include "tree_store.h"

using namespace sky::sync;

namespace {

// The modification time is derived from the inode, so inode 3 gives 3000 ns. Neither Scan nor Dump
// looks at it, so nodes count as changed by kind, inode, size or hash.
LocalNode L(const std::string& path, NodeKind kind, uint64_t inode, int64_t size = 0, const std::string& hash = "") {
    LocalNode n;
    n.path = path;
    n.kind = kind;
    n.inode = inode;
    n.size = size;
    n.mtime_ns = static_cast<int64_t>(inode) * 1000;
    n.content_hash = hash;
    return n;
}

// Callers give the display path and the key follows from it through FoldKey, so "/Docs/x.txt" is
// later found under "/docs/x.txt". Folders leave rev empty.
RemoteNode R(const std::string& display, NodeKind kind, const std::string& id, const std::string& rev = "") {
    RemoteNode n;
    n.path_display = display;
    n.path_lower = FoldKey(display);
    n.kind = kind;
    n.id = id;
    n.rev = rev;
    return n;
}

// The record gets the same path on both sides and a key folded from it. "/Photos" and "/photos"
// therefore make records with one key, which differ in local_path.
SyncedNode S(const std::string& local_path, NodeKind kind, const std::string& id) {
    SyncedNode s;
    s.key = FoldKey(local_path);
    s.local_path = local_path;
    s.remote_path = local_path;
    s.kind = kind;
    s.id = id;
    return s;
}

const NodeKind D = NodeKind::Folder;
const NodeKind F = NodeKind::File;

// Renders the whole state as text, one line per node or record and the cursor last, so two stores
// can be compared as strings. Lines come in the trees' own iteration order, so order counts as
// well as content. A field takes part in the restart check only if it is printed here.
std::string Dump(const TreeStore& t) {
    std::ostringstream o;
    for (const LocalNode& n : t.local())
        o << "L " << n.path << " " << int(n.kind) << " " << n.inode << " " << n.size << " " << n.content_hash << "\n";
    // The cast is there to call remote() on a const store; the tree is only read.
    for (const RemoteNode& n : const_cast<TreeStore&>(t).remote())
        o << "R " << n.path_lower << " " << n.path_display << " " << n.id << " " << n.rev << "\n";
    for (const SyncedNode& s : t.synced())
        o << "S " << s.key << " " << s.local_path << " " << s.remote_path << " " << s.id << " " << int(s.tombstone) << "\n";
    o << "C " << t.cursor() << "\n";
    return o.str();
}

class TreeStoreTest : public ::testing::Test {
public:  // the steps of a table reach it through a reference
    // A fatal failure here keeps the test body from running, so the tests can use store_ without
    // checking it. Open, Load and the store calls below report success as 0.
    void SetUp() override {
        path_ = skytest::TempDir() + "/index.db";
        index_ = std::make_unique<Index>();
        ASSERT_EQ(index_->Open(path_), 0);
        store_ = std::make_unique<TreeStore>(*index_);
        ASSERT_EQ(store_->Load(), 0);
    }

    // What a restart would load.
    std::string Reloaded() {
        // The text has to be taken first, since the next lines destroy the store it describes. On
        // return store_ is the newly loaded one, so the caller compares its dump with the returned
        // text, and later steps carry on from the loaded state.
        const std::string now = Dump(*store_);
        // The store goes before the index because it was built on a reference to it.
        store_.reset();
        index_.reset();
        index_ = std::make_unique<Index>();
        // These are EXPECT and not ASSERT because gtest's fatal assertions can't be used in a
        // function that returns a value.
        EXPECT_EQ(index_->Open(path_), 0);
        store_ = std::make_unique<TreeStore>(*index_);
        EXPECT_EQ(store_->Load(), 0);
        return now;
    }

    // A scan of `top` as the scanner makes it: the tree changed in place,
    // and the paths whose nodes it put or took out reported.
    void Scan(const std::string& top, const std::function<void(LocalTree&)>& change) {
        // This must be a copy: the change edits the store's own tree in place, and the old state
        // is needed to tell what was touched.
        const LocalTree before = store_->local();
        change(store_->local());
        const LocalTree& now = store_->local();
        std::vector<std::string> touched;
        // Nodes that vanished are found only by walking the old tree; new and changed ones come
        // from the walk over the present tree below.
        for (const LocalNode& n : before)
            if (InSubtree(n.path, top) && !now.count(n.path)) touched.push_back(n.path);
        for (const LocalNode& n : now) {
            auto was = before.find(n.path);
            const bool same = was != before.end() && was->kind == n.kind && was->inode == n.inode &&
                              was->size == n.size && was->content_hash == n.content_hash;
            // In the scan of "/a" that swaps x for z, this adds "/a/z" and the loop above adds
            // "/a/x", while "/a" itself is unchanged and goes unreported.
            if (InSubtree(n.path, top) && !same) touched.push_back(n.path);
        }
        ASSERT_EQ(store_->StoreLocal(touched), 0);
    }

    std::string path_;
    std::unique_ptr<Index> index_;
    // Declared after index_, so it is destroyed first when the fixture goes away, the same order
    // Reloaded keeps by hand.
    std::unique_ptr<TreeStore> store_;
};

TEST_F(TreeStoreTest, ARestartLoadsWhatEveryStepLeft) {
    // The steps build on each other and must stay in this order: the move of "/a" needs the file z
    // from the second scan, and the last step deletes what the two moves produced.
    const struct {
        const char* what;
        std::function<void(TreeStoreTest&)> step;
    } steps[] = {
        {"a first scan",
         [](TreeStoreTest& t) {
             // "/a b" is a trap for prefix handling: a space sorts before a slash, so in byte
             // order it falls between "/a" and "/a/x" without being below "/a".
             t.Scan("/", [](LocalTree& tree) {
                 for (const LocalNode& n : {L("/a", D, 1), L("/a/x", F, 2, 5, "hx"), L("/a b", F, 3, 1, "hab"),
                                            L("/b", D, 4), L("/b/y", F, 5, 2, "hy")})
                     tree.insert(n);
             });
         }},
        {"a scan of one folder: one file gone, one changed, one new",
         [](TreeStoreTest& t) {
             t.Scan("/a", [](LocalTree& tree) {
                 tree.erase(tree.find("/a/x"));
                 tree.insert(L("/a/z", F, 6, 9, "hz"));
             });
             // Here the top is the file itself, so InSubtree has to count the top as inside. Path
             // and inode stay the same while size goes from 2 to 3 and the hash changes, so Scan
             // reports it as changed.
             t.Scan("/b/y", [](LocalTree& tree) {
                 tree.erase(tree.find("/b/y"));
                 tree.insert(L("/b/y", F, 5, 3, "hy2"));
             });
         }},
        {"a full listing and its cursor",
         [](TreeStoreTest& t) {
             RemoteTree& r = t.store_->remote();
             // No delta is gathered, since StoreListing is given only the cursor and works from
             // the tree as it stands.
             for (const RemoteNode& n : {R("/Docs", D, "id:1"), R("/Docs/x.txt", F, "id:2", "r1"), R("/b", D, "id:3")})
                 ApplyUpsert(r, n, nullptr);
             ASSERT_EQ(t.store_->StoreListing("cursor-1"), 0);
         }},
        {"a continuation: a file changed, a folder deleted",
         [](TreeStoreTest& t) {
             // Both calls change the tree in memory and note the change in the delta, which
             // StoreDelta then takes together with the new cursor.
             RemoteDelta delta;
             ApplyUpsert(t.store_->remote(), R("/Docs/x.txt", F, "id:2", "r2"), &delta);
             ApplyDeletion(t.store_->remote(), "/b", &delta);
             ASSERT_EQ(t.store_->StoreDelta(delta, "cursor-2"), 0);
         }},
        {"synced records",
         [](TreeStoreTest& t) {
             SyncedChange c;
             c.put = {S("/a", D, "id:9"), S("/a/z", F, "id:8"), S("/a b", F, "id:7")};
             ASSERT_EQ(t.store_->Commit(Observed(), c), 0);
         }},
        {"a local folder moved, its records with it",
         [](TreeStoreTest& t) {
             Observed seen;
             seen.local_move = LocalMove{"/a", "/moved"};
             SyncedChange c;
             // The local move carries the nodes and the rekey carries the synced records, so both
             // are needed: "/a/z" becomes "/moved/z" in each tree, in the record's key and in its
             // local path.
             c.rekey = Rekey{"/a", "/moved", "/moved", "/moved"};
             ASSERT_EQ(t.store_->Commit(seen, c), 0);
             EXPECT_NE(t.store_->local().find("/moved/z"), t.store_->local().end());
             EXPECT_EQ(t.store_->local().find("/a/z"), t.store_->local().end());
             EXPECT_EQ(t.store_->local().find("/a b")->inode, 3u) << "a sibling that shares the prefix stays";
             EXPECT_EQ(t.store_->synced().count("/a b"), 1u);
             ASSERT_EQ(t.store_->synced().count("/moved/z"), 1u);
             EXPECT_EQ(t.store_->synced().find("/moved/z")->local_path, "/moved/z");
         }},
        {"a remote folder moved: the display paths below re-rooted",
         [](TreeStoreTest& t) {
             Observed seen;
             // The first two paths are folded keys and the third is the display form, which is how
             // the file below ends up as "/Papers/x.txt" under the key "/papers/x.txt".
             seen.remote_move = RemoteMove{"/docs", "/papers", "/Papers"};
             ASSERT_EQ(t.store_->Commit(seen, SyncedChange()), 0);
             auto it = t.store_->remote().find("/papers/x.txt");
             ASSERT_NE(it, t.store_->remote().end());
             EXPECT_EQ(it->path_display, "/Papers/x.txt");
             EXPECT_EQ(it->rev, "r2");
         }},
        {"deletions on both sides and the records below",
         [](TreeStoreTest& t) {
             Observed seen;
             seen.local_gone = {"/moved"};
             seen.remote_gone = {"/papers"};
             SyncedChange c;
             c.erase = "/moved";
             // The erase names a single key; this flag extends it to the records below, here
             // "/moved/z".
             c.erase_below = true;
             ASSERT_EQ(t.store_->Commit(seen, c), 0);
             EXPECT_EQ(t.store_->synced().count("/moved/z"), 0u);
             EXPECT_EQ(t.store_->synced().count("/a b"), 1u);
         }},
    };
    for (const auto& s : steps) {
        s.step(*this);
        // An ASSERT inside a step returns only from its lambda or from Scan, so the loop has to
        // stop by itself before later steps build on a broken state.
        if (HasFatalFailure()) return;
        // Kept as its own statement because Reloaded replaces store_, and the order in which the
        // arguments of one call are evaluated is not fixed.
        const std::string before = Reloaded();
        EXPECT_EQ(Dump(*store_), before) << s.what;
    }
}

TEST_F(TreeStoreTest, ThePlannerSeesOneLocalNamePerKey) {
    const struct {
        const char* what;
        std::string agreed;  // the synced record's local path; "" for none
        std::string kept;
        std::vector<std::string> left_out;
    } rows[] = {
        {"no record: the first in byte order", "", "/Photos", {"/photos", "/photos/b.jpg"}},
        {"the one the record names", "/photos", "/photos", {"/Photos", "/Photos/a.jpg"}},
        {"the one the record names, in capitals", "/Photos", "/Photos", {"/photos", "/photos/b.jpg"}},
    };
    for (const auto& row : rows) {
        // All rows share one store, so the local tree is refilled each time. The synced record
        // carries over: the third row's has the same key as the second's and takes its place.
        store_->local().clear();
        for (const LocalNode& n : {L("/Photos", D, 1), L("/Photos/a.jpg", F, 2, 1, "ha"), L("/photos", D, 3),
                                   L("/photos/b.jpg", F, 4, 1, "hb"), L("/other", F, 5, 1, "ho")})
            store_->local().insert(n);
        SyncedChange c;
        if (!row.agreed.empty()) c.put = {S(row.agreed, D, "id:1")};
        else c.erase = "/photos";
        ASSERT_EQ(store_->Commit(Observed(), c), 0);

        std::vector<FoldCollision> collisions;
        SyncTrees trees = store_->PlannerTrees(collisions);
        EXPECT_EQ(trees.synced.size(), row.agreed.empty() ? 0u : 1u) << row.what;
        // Only the two folders collide. Their files fold to different keys, "/photos/a.jpg" and
        // "/photos/b.jpg", yet the one below the folder left out must go too.
        ASSERT_EQ(collisions.size(), 1u) << row.what;
        EXPECT_EQ(collisions[0].paths.front(), row.kept) << row.what;
        ASSERT_EQ(trees.local.count("/photos"), 1u) << row.what;
        EXPECT_EQ(trees.local.Find("/photos")->path, row.kept) << row.what;
        std::vector<std::string> paths;
        for (const auto& [key, node] : trees.local) {
            paths.push_back(node->path);
            EXPECT_EQ(*key, FoldKey(node->path)) << row.what;
        }
        for (const std::string& gone : row.left_out)
            EXPECT_EQ(std::count(paths.begin(), paths.end(), gone), 0) << row.what << ": " << gone;
        EXPECT_EQ(trees.local.count("/other"), 1u) << row.what;
        // Of the five local nodes, the folder left out and its file drop away; in the second row
        // "/photos", "/photos/b.jpg" and "/other" remain.
        EXPECT_EQ(trees.local.size(), 3u) << row.what << ": the kept folder, what is below it, and the rest";
        EXPECT_EQ(store_->synced().size(), row.agreed.empty() ? 0u : 1u) << row.what << ": read, not taken";
    }
}

}  // namespace

namespace {

// The deletions' last look at the service: every entry at and below each
// deleted key as it is now, and nothing else (a near name is no child).
TEST_F(TreeStoreTest, TheDeletionsSeeTheServiceBelowTheirKeys) {
    // "/A b" and "/Ab" fold to "/a b" and "/ab", which begin with "/a" but are not below it, so a
    // plain prefix match would wrongly take them in.
    for (const RemoteNode& n : {R("/A", D, "id:a"), R("/A/x", F, "id:ax", "1"), R("/A/Sub", D, "id:as"),
                                R("/A/Sub/y", F, "id:asy", "2"), R("/A b", F, "id:ab", "3"), R("/Ab", F, "id:ab2", "4"),
                                R("/keep", F, "id:k", "5"), R("/z", F, "id:z", "6")})
        ApplyUpsert(store_->remote(), n, nullptr);
    // The expected keys are in byte order, not in the order of the actions: the row that deletes
    // "/z" first still lists "/a/sub/y" before it.
    const struct {
        const char* what;
        std::vector<std::pair<ActionKind, std::string>> actions;
        std::vector<std::string> seen;
    } rows[] = {
        {"no deletion", {{ActionKind::Upload, "/a"}, {ActionKind::RecordSynced, "/keep"}}, {}},
        {"a folder on the service, with its subtree", {{ActionKind::DeleteRemote, "/a"}},
         {"/a", "/a/sub", "/a/sub/y", "/a/x"}},
        {"a local file whose key is free there", {{ActionKind::DeleteLocal, "/gone"}}, {}},
        {"a local file and a remote file", {{ActionKind::DeleteLocal, "/z"}, {ActionKind::DeleteRemote, "/a/sub/y"}},
         {"/a/sub/y", "/z"}},
        {"other actions add nothing", {{ActionKind::Download, "/keep"}, {ActionKind::DeleteRemote, "/a/sub"}},
         {"/a/sub", "/a/sub/y"}},
    };
    for (const auto& row : rows) {
        Plan plan;
        for (const auto& [kind, key] : row.actions) {
            Action a;
            a.kind = kind;
            a.key = key;
            plan.actions.push_back(a);
        }
        std::vector<std::string> seen;
        for (const auto& [key, node] : store_->RemoteByKey(plan)) {
            EXPECT_EQ(key, FoldKey(node.path_lower)) << row.what;
            seen.push_back(key);
        }
        // Compared without sorting, so this also checks that the result iterates in key order and
        // holds no key twice.
        EXPECT_EQ(seen, row.seen) << row.what;
    }
}

}  // namespace
