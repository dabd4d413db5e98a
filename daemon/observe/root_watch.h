// Notice of the sync folder itself going or coming: a watch on the folder
// (moved, deleted, its disk unmounted) and one on the folder that holds it
// (an entry of its name made, removed or renamed). The engine waits on the
// descriptor beside its wake-up, so it learns at once, not at its next
// pass, that the folder is gone, and that it is back.
#pragma once

#include <string>

#include "sys_result.h"

namespace sky::sync {

class RootWatch {
public:
    // Watches `root` (absolute). 0 or a negative errno; without a watch the
    // engine still finds out at its next pass.
    int Open(const std::string& root);
    int Fd() const { return fd_.get(); }
    // Reads what is pending; true when something happened to the folder.
    // The folder's own watch is set again when it has come back.
    bool Changed();

private:
    void WatchFolder();

    UniqueFd fd_;
    std::string root_;
    std::string name_;
    int folder_wd_ = -1;
};

}  // namespace sky::sync
