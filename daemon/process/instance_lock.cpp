/*
 * Takes an exclusive flock without blocking, retries until a time limit, and keeps the descriptor,
 * since closing it would give the lock up.
 */
#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <time.h>

#include <cerrno>

#include "user_conf.h"

namespace sky::sync {

int InstanceLock::Take(int conf_dir_fd) {
    UniqueFd fd(openat(conf_dir_fd, conf::kInstanceLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return ErrnoResult();
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return ErrnoResult();
    if (!S_ISREG(st.st_mode)) return -EINVAL;
    const int kLookMs = 100;
    // Counts the sleeps rather than reading a clock: with 100 ms steps and a limit of 5000 the
    // lock is tried 51 times, at 0, 100 and so on to 5000.
    for (int waited = 0;; waited += kLookMs) {
        if (RetryEintr([&] { return flock(fd.get(), LOCK_EX | LOCK_NB); }) == 0) break;
        if (errno != EWOULDBLOCK) return ErrnoResult();
        if (waited >= kWaitMs) return -EWOULDBLOCK;
        const struct timespec look = {0, kLookMs * 1000000L};
        nanosleep(&look, nullptr);
    }
    fd_ = std::move(fd);
    return 0;
}

}  // namespace sky::sync
