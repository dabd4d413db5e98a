// Cross-process locks: one lock file per name in the lock directory, held
// with flock(2) so that the kernel drops it when the holder dies.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

#include "plinth.h"
#include "skyloft_config.h"
#include "sys_result.h"

namespace {

constexpr size_t kMaxLockFileName = 200;

uint64_t Fnv1a(const std::string& s) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return h;
}

// Any name maps to one flat file name: bytes outside [A-Za-z0-9._-] are
// %-escaped, and an over-long result is cut and given a hash of the whole.
std::string LockFileName(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = "lk_";
    for (unsigned char c : name) {
        if (isalnum(c) || c == '.' || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (out.size() <= kMaxLockFileName) return out;
    char tail[24];
    snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(Fnv1a(name)));
    return out.substr(0, kMaxLockFileName - 17) + tail;
}

int EnsureDir(const std::string& dir) {
    if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) return 0;
    if (errno != ENOENT) return sky::ErrnoResult();
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos || slash == 0) return sky::ErrnoResult();
    int rc = EnsureDir(dir.substr(0, slash));
    if (rc != 0) return rc;
    if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) return 0;
    return sky::ErrnoResult();
}

long long NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

int Get_File_Lock(const char* pszName, int iTimeoutMs, int* piFd) {
    if (!pszName || !*pszName || !piFd) return -EINVAL;
    *piFd = -1;
    int rc = EnsureDir(SKYLOFT_LOCK_DIR);
    if (rc != 0) return rc;
    std::string path = std::string(SKYLOFT_LOCK_DIR) + "/" + LockFileName(pszName);
    sky::UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid()) return sky::ErrnoResult();

    const long long deadline = NowMs() + (iTimeoutMs > 0 ? iTimeoutMs : 0);
    long sleepMs = 1;
    for (;;) {
        if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno != EWOULDBLOCK && errno != EINTR) return sky::ErrnoResult();
        long long left = deadline - NowMs();
        if (left <= 0) return -ENOLCK;
        long ms = sleepMs < left ? sleepMs : static_cast<long>(left);
        struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&ts, nullptr);
        if (sleepMs < 20) sleepMs *= 2;
    }
    *piFd = fd.release();
    return 0;
}

int Release_File_Lock(int fd) {
    if (fd < 0) return 0;
    flock(fd, LOCK_UN);
    return close(fd) == 0 ? 0 : sky::ErrnoResult();
}
