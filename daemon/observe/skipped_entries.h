// The entries of the sync folder the service cannot hold (symbolic links,
// FIFOs, sockets, device nodes), as the scans last met them. They are
// neither followed nor read; while one stands at a path, nothing at that
// path is planned on either side: a file replaced by a link is not taken
// for a deletion, and its copy on the service stays.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "local_scan.h"

namespace sky::sync {

class SkippedEntries {
public:
    // A scan of `top` ("/" for all) begins.
    void Begin(std::string_view top);
    // The scan met one; true when it was not there before.
    bool Met(std::string_view path, SkippedKind kind);
    // The scan ended whole: those within its top it did not meet again
    // are no longer there, and are returned.
    std::vector<std::string> End();

    const std::map<std::string, SkippedKind>& paths() const { return paths_; }

private:
    std::string top_ = "/";
    std::unordered_set<std::string> met_;
    std::map<std::string, SkippedKind> paths_;
};

}  // namespace sky::sync
