// How one change of a continuation lands in the remote tree, and what the
// index is told: the service's rules for files replacing folders, folders
// replacing files, and deletions of whole subtrees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote_delta.h"

namespace {

using sky::sync::ApplyDeletion;
using sky::sync::ApplyUpsert;
using sky::sync::NodeKind;
using sky::sync::RemoteDelta;
using sky::sync::RemoteNode;
using sky::sync::RemoteTree;

// The id defaults to "id:" plus the path, so "/a/x" gets "id:/a/x". The move test below passes ids
// of that same form to stand for nodes that have changed place. Only files get a rev.
RemoteNode Make(const std::string& lower, NodeKind kind, const std::string& id = "") {
    RemoteNode n;
    n.path_lower = lower;
    n.path_display = lower;
    n.kind = kind;
    n.id = id.empty() ? "id:" + lower : id;
    if (kind == NodeKind::File) n.rev = "015a3c0000001";
    return n;
}

// "/a b" begins with the text "/a" but lies outside that folder, so a removal that matched by bare
// prefix would wrongly take "/a b" and "/a b/z" along.
RemoteTree Start() {
    RemoteTree t;
    for (const char* f : {"/a", "/a/sub", "/a b"}) t.insert(Make(f, NodeKind::Folder));
    for (const char* f : {"/a/x", "/a/sub/y", "/a b/z", "/top.txt"}) t.insert(Make(f, NodeKind::File));
    return t;
}

// Keeps the tree's own order and marks folders with a slash at the end, so one comparison checks
// presence, order and kind: "/top.txt/" is a folder, "/top.txt" a file.
std::vector<std::string> Paths(const RemoteTree& t) {
    std::vector<std::string> out;
    for (const RemoteNode& n : t) out.push_back(n.path_lower + (n.kind == NodeKind::Folder ? "/" : ""));
    return out;
}

TEST(RemoteApply, ChangesAsTheServiceRulesSay) {
    struct Case {
        const char* name;
        bool deleted;
        RemoteNode node;
        std::vector<std::string> tree;
        std::vector<std::string> removed;
    } cases[] = {
        {"a new file", false, Make("/a/new", NodeKind::File),
         {"/a/", "/a/new", "/a/sub/", "/a/sub/y", "/a/x", "/a b/", "/a b/z", "/top.txt"}, {}},
        {"a file replaces a folder and what it held", false, Make("/a", NodeKind::File),
         {"/a", "/a b/", "/a b/z", "/top.txt"}, {"/a/sub", "/a/sub/y", "/a/x"}},
        {"a folder replaces a file", false, Make("/top.txt", NodeKind::Folder),
         {"/a/", "/a/sub/", "/a/sub/y", "/a/x", "/a b/", "/a b/z", "/top.txt/"}, {}},
        {"a folder updated keeps what it holds", false, Make("/a", NodeKind::Folder, "id:other"),
         {"/a/", "/a/sub/", "/a/sub/y", "/a/x", "/a b/", "/a b/z", "/top.txt"}, {}},
        {"a deleted folder takes its subtree, not its neighbour", true, Make("/a", NodeKind::Folder),
         {"/a b/", "/a b/z", "/top.txt"}, {"/a", "/a/sub", "/a/sub/y", "/a/x"}},
        {"a deleted path that is not there", true, Make("/nothing", NodeKind::File),
         {"/a/", "/a/sub/", "/a/sub/y", "/a/x", "/a b/", "/a b/z", "/top.txt"}, {}},
        {"the top folder is never deleted", true, Make("", NodeKind::Folder),
         {"/a/", "/a/sub/", "/a/sub/y", "/a/x", "/a b/", "/a b/z", "/top.txt"}, {}},
    };
    // Each case gets a new tree and a new delta, so no case depends on the one before.
    for (const Case& c : cases) {
        RemoteTree t = Start();
        RemoteDelta delta;
        if (c.deleted) ApplyDeletion(t, c.node.path_lower, &delta);
        else ApplyUpsert(t, c.node, &delta);
        EXPECT_EQ(Paths(t), c.tree) << c.name;
        // Holds only paths that have no node left. When a file replaces "/a", the three paths
        // below are listed, but "/a" itself is not, since it lives on as the upserted node.
        EXPECT_EQ(delta.removed, c.removed) << c.name;
        EXPECT_EQ(delta.upserted.size(), c.deleted ? 0u : 1u) << c.name;
        if (!c.deleted) {
            // For the updated folder the id must now be "id:other": the node is replaced while its
            // children stay.
            EXPECT_EQ(t.find(c.node.path_lower)->id, c.node.id) << c.name;
        }
    }
}

TEST(RemoteApply, MoveIsDeletionAndAdditionWithTheSameId) {
    RemoteTree t = Start();
    RemoteDelta delta;
    // The service may send the addition before or after the deletion.
    ApplyUpsert(t, Make("/moved", NodeKind::Folder, "id:/a"), &delta);
    // For a moment two nodes carry the id "id:/a/x", one at the old path and one at the new.
    ApplyUpsert(t, Make("/moved/x", NodeKind::File, "id:/a/x"), &delta);
    // The deletion goes by path, not by id: it takes all under "/a" and must leave "/moved", which
    // has the same id as "/a".
    ApplyDeletion(t, "/a", &delta);
    EXPECT_EQ(Paths(t), (std::vector<std::string>{"/a b/", "/a b/z", "/moved/", "/moved/x", "/top.txt"}));
    EXPECT_EQ(t.find("/moved/x")->id, "id:/a/x");
}

}  // namespace
