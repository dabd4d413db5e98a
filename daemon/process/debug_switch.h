// Where the library's diagnostics go in the daemon. They are not the
// administrator's log: while a file named "debug" is in the configuration
// folder (looked at on start and on SIGHUP) they are appended to
// "debug.log" beside it; otherwise they are dropped, at no cost per line.
#pragma once

#include "sys_result.h"

namespace sky::sync {

class DebugSwitch {
public:
    explicit DebugSwitch(int conf_dir_fd) : dir_fd_(conf_dir_fd) {}
    // Drops the diagnostics again. Destroy only when no other thread can
    // still write one (the file stays open until then).
    ~DebugSwitch();
    DebugSwitch(const DebugSwitch&) = delete;
    DebugSwitch& operator=(const DebugSwitch&) = delete;

    // Looks at the switch and points the diagnostics accordingly; true
    // when they are written.
    bool Apply();

private:
    bool Wanted() const;
    int dir_fd_;
    // Opened once and kept: a thread may be writing a line to it while the
    // switch goes off, so it is never closed under that thread.
    UniqueFd file_;
};

}  // namespace sky::sync
