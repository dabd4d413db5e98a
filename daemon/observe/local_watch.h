// Watching the sync folder through LocalFSM: the folder and every folder
// below it, folders that appear later as they appear. What falls due (an
// entry quiet for the watch's quiet time) comes out as paths to look at
// again; an overflow of the kernel's queue, or a watch that was reset,
// asks for a full rescan instead.
//
// The engine's thread uses it; LocalFSM's own reader thread fills it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "local_scan.h"

class LocalFSM;

namespace sky::sync {

class LocalWatch {
public:
    explicit LocalWatch(LocalFSM& fsm) : fsm_(fsm) {}

    // Watches "/" and every folder of `tree` afresh; whatever was pending
    // is dropped (the caller has just scanned). Folders that cannot be
    // watched (too many watches, no permission) are counted in Failed().
    void Start(const LocalTree& tree);
    // Stops watching (the sync folder is gone): nothing falls due.
    void Stop();
    bool Active() const { return active_; }

    // Every folder of `tree` (after a full scan), counting anew those that
    // cannot be watched.
    void WatchAll(const LocalTree& tree);
    // The folder `path` and every folder below it in `tree`: new ones, or
    // ones whose path changed (a watch keeps the path it was given).
    void WatchSubtree(const std::string& path, const LocalTree& tree);

    // Takes what has fallen due: paths to look at again, in the order they
    // fell due, or `full` when everything must be looked at (overflow, or
    // the watch reset itself after a read error).
    void TakeDue(std::vector<std::string>& paths, bool& full);

    size_t Failed() const { return failed_; }
    // Folders whose watch could not be added: nothing tells of their
    // changes, so they are looked at again every so often.
    bool HasUnwatched() const { return !unwatched_.empty(); }
    // Tries their watches again (those no longer folders of `tree` are let
    // go) and gives the folders to look at again: all that were unwatched,
    // as changes may have been missed in each.
    std::vector<std::string> RetryUnwatched(const LocalTree& tree);

    // For a sleep until the watch has news: the descriptor that turns
    // readable when the manager queues a change or resets the watch, made
    // unreadable first (-1 when there is none, or nothing is watched); and
    // the milliseconds until the oldest queued change falls due (0 when it
    // is due already, -1 when nothing is queued).
    int ArmNotice();
    int64_t MsUntilDue();

private:
    void Watch(const std::string& path);

    LocalFSM& fsm_;
    bool active_ = false;
    size_t failed_ = 0;
    std::set<std::string> unwatched_;
};

}  // namespace sky::sync
