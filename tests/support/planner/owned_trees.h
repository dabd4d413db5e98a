// Trees that own their nodes, as the tests build them; the planner reads
// them through View(), which stays valid until the next call or a change.
#pragma once

#include <map>
#include <string>

#include "planner.h"

namespace sky::sync {

struct OwnedTrees {
    std::map<std::string, LocalNode> local;
    std::map<std::string, RemoteNode> remote;
    std::map<std::string, SyncedNode> synced;

    const SyncTrees& View() {
        view = SyncTrees();
        for (const auto& [key, node] : local) view.local.Lend(key, node);
        for (const auto& [key, node] : remote) view.remote.Lend(key, node);
        for (const auto& [key, node] : synced) view.synced.Lend(key, node);
        return view;
    }

private:
    SyncTrees view;
};

}  // namespace sky::sync
