// A continuation's changes applied to the remote tree.
#include "remote_delta.h"

namespace sky::sync {

namespace {

// Takes out what lies below `path_lower`, and the path itself with self.
void RemoveSubtree(RemoteTree& tree, std::string_view path_lower, bool self, RemoteDelta* delta) {
    auto it = tree.lower_bound(path_lower);
    while (it != tree.end() && InSubtree(it->path_lower, path_lower)) {
        if (!self && it->path_lower == path_lower) {
            ++it;
            continue;
        }
        if (delta) delta->removed.push_back(it->path_lower);
        it = tree.erase(it);
    }
}

bool IsRoot(std::string_view path_lower) { return path_lower.empty() || path_lower == "/"; }

}  // namespace

void ApplyUpsert(RemoteTree& tree, RemoteNode node, RemoteDelta* delta) {
    if (IsRoot(node.path_lower)) return;
    auto it = tree.find(node.path_lower);
    if (it != tree.end() && it->kind == NodeKind::Folder && node.kind == NodeKind::File)
        RemoveSubtree(tree, node.path_lower, false, delta);
    if (delta) delta->upserted.push_back(node);
    if (it == tree.end()) {
        tree.insert(std::move(node));
        return;
    }
    auto hint = tree.erase(it);
    tree.insert(hint, std::move(node));
}

void ApplyDeletion(RemoteTree& tree, std::string_view path_lower, RemoteDelta* delta) {
    if (IsRoot(path_lower)) return;  // never everything at once
    RemoveSubtree(tree, path_lower, true, delta);
}

}  // namespace sky::sync
