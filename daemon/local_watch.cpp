/*
 * Keeps watches on the folders of the local tree and turns the reader's events into paths to look
 * at again. Start resets the reader, places the watches and only then marks it ready. After a
 * failed reset or a read error the object is inactive: no watch is added and no event taken until
 * Start succeeds.
 */
#include "local_watch.h"

#include <memory>

#include "localfsm.h"

namespace sky::sync {

void LocalWatch::Watch(const std::string& path) {
    if (fsm_.WatchFolder(path.c_str()) != 0) ++failed_;
}

void LocalWatch::Start(const LocalTree& tree) {
    active_ = fsm_.ResetEvent() == 0;
    if (!active_) return;
    WatchAll(tree);
    fsm_.SetEventReady();
}

void LocalWatch::WatchAll(const LocalTree& tree) {
    failed_ = 0;
    if (!active_) return;
    Watch("/");
    for (const LocalNode& node : tree)
        if (node.kind == NodeKind::Folder) Watch(node.path);
}

void LocalWatch::Stop() {
    if (active_) fsm_.ResetEvent();
    active_ = false;
}

void LocalWatch::WatchSubtree(const std::string& path, const LocalTree& tree) {
    if (!active_) return;
    // Relies on the tree's order keeping a subtree together: the walk ends at the first entry
    // outside it.
    for (auto it = tree.lower_bound(path); it != tree.end() && InSubtree(it->path, path); ++it)
        if (it->kind == NodeKind::Folder) Watch(it->path);
}

void LocalWatch::TakeDue(std::vector<std::string>& paths, bool& full) {
    if (!active_) return;
    if (!fsm_.IsEventReady()) {
        // The reader met a read error and reset itself: watches and pending
        // events are gone, so only a full look finds what they held.
        active_ = false;
        full = true;
        return;
    }
    while (fsm_.HasEvent()) {
        std::unique_ptr<LocalEvent> event(fsm_.GetEvent());
        if (!event) break;
        // Such an event points to no single entry, so it asks for a full look; the loop still
        // drains the rest.
        if (event->type == LocalEvent::Overflow || event->str_ID.empty() || event->str_ID == "/") {
            full = true;
            continue;
        }
        paths.push_back(event->str_ID);
    }
}

}  // namespace sky::sync
