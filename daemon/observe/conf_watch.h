// Notice of a change to the user's settings or token: an inotify watch on
// the configuration folder, whose descriptor the engine waits on beside
// its wake-up. The folder is watched through its open descriptor, so the
// watch is on the folder the daemon opened, whatever its path names now.
#pragma once

#include "sys_result.h"

namespace sky::sync {

class ConfWatch {
public:
    // 0 or a negative errno (the engine then sees changes on SIGHUP only).
    int Open(int conf_dir_fd);
    int Fd() const { return fd_.get(); }
    // What was written, replaced or removed since the last look.
    struct Changes {
        bool settings = false;  // setting.json
        bool token = false;     // access_token.json: a login, or a renewal
    };
    // Reads what is pending. A lost event (the queue overflowed) counts as
    // a change of both.
    Changes Take();

private:
    UniqueFd fd_;
};

}  // namespace sky::sync
