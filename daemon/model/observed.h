#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tree.h"

namespace sky::sync {

// A subtree that moved on one side, as an action moved it.
struct LocalMove {
    std::string from;  // exact paths
    std::string to;
};
struct RemoteMove {
    std::string from_lower;
    std::string to_lower;
    std::string to_display;
};

// What an action changed of the observed trees. Applied in this order:
// the move, the removals (each a whole subtree), the entries put.
struct Observed {
    std::optional<LocalMove> local_move;
    std::vector<std::string> local_gone;
    std::vector<LocalNode> local_put;
    std::optional<RemoteMove> remote_move;
    std::vector<std::string> remote_gone;  // path_lower
    std::vector<RemoteNode> remote_put;
};

}  // namespace sky::sync
