/*
 * Points the diagnostics at an append-only file or at nothing, depending on whether the switch is
 * a regular file at that moment; the folder descriptor is only borrowed and must stay open.
 */
#include "debug_switch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "diag.h"
#include "user_conf.h"

namespace sky::sync {

DebugSwitch::~DebugSwitch() { SetDiagFd(kDiagDrop); }

bool DebugSwitch::Wanted() const {
    struct stat st;
    return fstatat(dir_fd_, conf::kDebugSwitch, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool DebugSwitch::Apply() {
    if (!Wanted()) {
        SetDiagFd(kDiagDrop);
        return false;
    }
    if (!file_.valid())
        file_.reset(openat(dir_fd_, conf::kDebugLog, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    // A failed open drops the lines and gives false; the next Apply tries it again.
    SetDiagFd(file_.valid() ? file_.get() : kDiagDrop);
    return file_.valid();
}

}  // namespace sky::sync
