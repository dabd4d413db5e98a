#include "local_watch.h"

#include <algorithm>
#include <memory>

#include "clock.h"
#include "localfsm.h"

namespace sky::sync {

void LocalWatch::Watch(const std::string& path) {
    if (fsm_.WatchFolder(path.c_str()) == 0) {
        unwatched_.erase(path);
        return;
    }
    ++failed_;
    unwatched_.insert(path);
}

std::vector<std::string> LocalWatch::RetryUnwatched(const LocalTree& tree) {
    std::vector<std::string> out;
    const std::set<std::string> unwatched = std::move(unwatched_);
    unwatched_.clear();
    if (!active_) return out;
    for (const std::string& path : unwatched) {
        auto node = tree.find(path);
        if (path != "/" && (node == tree.end() || node->kind != NodeKind::Folder)) continue;
        Watch(path);
        out.push_back(path);
    }
    return out;
}

void LocalWatch::Start(const LocalTree& tree) {
    active_ = fsm_.ResetEvent() == 0;
    if (!active_) return;
    WatchAll(tree);
    fsm_.SetEventReady();
}

void LocalWatch::WatchAll(const LocalTree& tree) {
    failed_ = 0;
    unwatched_.clear();
    if (!active_) return;
    Watch("/");
    for (const LocalNode& node : tree)
        if (node.kind == NodeKind::Folder) Watch(node.path);
}

void LocalWatch::Stop() {
    if (active_) fsm_.ResetEvent();
    active_ = false;
    unwatched_.clear();
}

void LocalWatch::WatchSubtree(const std::string& path, const LocalTree& tree) {
    if (!active_) return;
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
        if (event->type == LocalEvent::Overflow || event->str_ID.empty() || event->str_ID == "/") {
            full = true;
            continue;
        }
        paths.push_back(event->str_ID);
    }
}

int LocalWatch::ArmNotice() {
    if (!active_) return -1;
    const int fd = fsm_.EventNoticeFd();
    fsm_.ClearEventNotice();
    return fd;
}

int64_t LocalWatch::MsUntilDue() {
    if (!active_) return -1;
    const time_t due = fsm_.EventDueAt();
    if (!due) return -1;
    // The queue's times are the time of day, read through the same clock.
    const timeval now = sky::CurrentClock().Now();
    const int64_t ms =
        static_cast<int64_t>(due) * 1000 - (static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000);
    // A step of the time of day must not put a change off for long.
    return std::clamp<int64_t>(ms, 0, (LocalFSM::IS_EVENT_TIME_UP + 1) * 1000);
}

}  // namespace sky::sync
