/*
 * Watches the configuration folder through inotify and reduces pending events to two flags,
 * settings and token. Open creates the non-blocking descriptor; Take drains it until a read yields
 * nothing, merging what Note finds in each event.
 */
#include "conf_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "user_conf.h"

namespace sky::sync {

namespace {

const uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE;

void Note(const inotify_event& e, ConfWatch::Changes& changes) {
    // An overflow event carries no name, so it must be handled before the length test, which would
    // drop it.
    if (e.mask & IN_Q_OVERFLOW) {
        changes.settings = changes.token = true;
        return;
    }
    if (e.len == 0) return;
    if (strcmp(e.name, sky::conf::kSettings) == 0) changes.settings = true;
    if (strcmp(e.name, sky::conf::kAccessToken) == 0) changes.token = true;
}

}  // namespace

int ConfWatch::Open(int conf_dir_fd) {
    fd_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_.valid()) return ErrnoResult();
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", conf_dir_fd);
    if (inotify_add_watch(fd_.get(), path, kMask | IN_ONLYDIR) < 0) {
        // Saved before the reset, since closing could change errno.
        int rc = ErrnoResult();
        fd_.reset();
        return rc;
    }
    return 0;
}

ConfWatch::Changes ConfWatch::Take() {
    Changes changes;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = read(fd_.get(), buf, sizeof buf);
        if (n <= 0) return changes;
        for (ssize_t at = 0; at < n;) {
            auto* e = reinterpret_cast<inotify_event*>(buf + at);
            Note(*e, changes);
            // len includes the padding after the name, so this lands on the next event.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

}  // namespace sky::sync
