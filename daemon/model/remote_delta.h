#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tree.h"

namespace sky::sync {

// What a continuation changed, for the index to write in one transaction.
struct RemoteDelta {
    std::vector<RemoteNode> upserted;  // as the tree now holds them, in the order applied
    std::vector<std::string> removed;  // path_lower of every node taken out, those below a removed folder too
};

// One change applied as the service's rules for a continuation say: a
// file replaces whatever was at its path and everything below it; a
// folder replaces a file, or updates a folder and keeps what is below; a
// deletion takes the path and everything below it. Appends what it did to
// `delta` when given. Exposed for the index's replay and for tests.
void ApplyUpsert(RemoteTree& tree, RemoteNode node, RemoteDelta* delta);
void ApplyDeletion(RemoteTree& tree, std::string_view path_lower, RemoteDelta* delta);

}  // namespace sky::sync
