/*
 * Boils inotify events down to one answer: whether something happened to the root folder or to its
 * name. Open must get the parent's watch, then tries for the folder's own, which may fail. Changed
 * drains the descriptor without blocking and sets the folder's watch afresh; folder_wd_ at -1
 * means none is set.
 */
#include "root_watch.h"

#include <sys/inotify.h>

#include <cstring>

#include "names.h"

namespace sky::sync {

namespace {

const uint32_t kParentMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
const uint32_t kFolderMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT | IN_ONLYDIR | IN_DONT_FOLLOW;

}  // namespace

int RootWatch::Open(const std::string& root) {
    root_ = root;
    name_ = std::string(LastComponent(root));
    folder_wd_ = -1;
    fd_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_.valid()) return ErrnoResult();
    std::string parent(ParentPath(root));
    if (parent.empty()) parent = "/";
    if (inotify_add_watch(fd_.get(), parent.c_str(), kParentMask) < 0) {
        int rc = ErrnoResult();
        fd_.reset();
        return rc;
    }
    WatchFolder();
    return 0;
}

void RootWatch::WatchFolder() {
    if (folder_wd_ < 0) folder_wd_ = inotify_add_watch(fd_.get(), root_.c_str(), kFolderMask);
}

bool RootWatch::Changed() {
    if (!fd_.valid()) return false;
    bool changed = false;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(fd_.get(), buf, sizeof buf)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            auto* e = reinterpret_cast<inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            // An overflow event carries wd -1, which would otherwise equal an unset folder_wd_.
            if (e->wd == folder_wd_ && e->wd >= 0) {
                changed = true;
                // The watch ends with the folder's deletion or unmounting.
                if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) folder_wd_ = -1;
                continue;
            }
            // After an overflow events are lost, so a change is assumed.
            if ((e->mask & IN_Q_OVERFLOW) || (e->len > 0 && strcmp(e->name, name_.c_str()) == 0)) changed = true;
        }
    }
    if (changed) {
        // A folder renamed away keeps its watch; whatever stands at the name
        // now is the one to watch.
        if (folder_wd_ >= 0) inotify_rm_watch(fd_.get(), folder_wd_);
        // The removal queues an IN_IGNORED for the old descriptor; nameless and no longer matching
        // folder_wd_, it does not count as a change next time.
        folder_wd_ = -1;
        WatchFolder();
    }
    return changed;
}

}  // namespace sky::sync
