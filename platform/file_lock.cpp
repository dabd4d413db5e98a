// Cross-process locks: one lock file per name in the lock directory, held
// with flock(2) so that the kernel drops it when the holder dies.
//
// The lock directory sits in a folder every user may write to, and anyone
// who can open a lock file can hold its lock for ever. So it must be a
// folder of the process's own user (root), mode 0700, reached without
// following a link; the lock files in it are 0600.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform_config.h"
#include "plinth.h"
#include "sys_handles.h"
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

// One diagnostic line in the product's format (this layer has no logger).
void Complain(int iLine, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
void Complain(int iLine, const char* pszFormat, ...) {
    char line[1024];
    int n = snprintf(line, sizeof line, "[file_lock.cpp:%4d]->\t", iLine);
    va_list ap;
    va_start(ap, pszFormat);
    int m = vsnprintf(line + n, sizeof line - static_cast<size_t>(n), pszFormat, ap);
    va_end(ap);
    size_t len = static_cast<size_t>(n) + (m > 0 ? static_cast<size_t>(m) : 0);
    sky::WriteAll(STDERR_FILENO, line, len < sizeof line ? len : sizeof line - 1);
}

int Refuse(int iLine, const char* pszWhy) {
    Complain(iLine, "Lock folder %s refused: %s\n", SKYLOFT_LOCK_DIR, pszWhy);
    return -EPERM;
}

// Opens the lock folder, creating it (0700) when missing. A folder of ours
// with a wider mode, left by an earlier version, is narrowed; another
// owner's folder, a link or anything else is refused, and nothing is
// created in it or through it.
int OpenLockDir(sky::UniqueFd& out) {
    const std::string dir = SKYLOFT_LOCK_DIR;
    const size_t slash = dir.rfind('/');
    const std::string parent = slash == 0 ? "/" : dir.substr(0, slash), name = dir.substr(slash + 1);
    int rc = sky::MakeDirs(parent.c_str(), 0755);
    if (rc != 0) return rc;
    sky::UniqueFd up(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up.valid()) return sky::ErrnoResult();
    if (mkdirat(up.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return sky::ErrnoResult();
    out.reset(openat(up.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!out.valid()) {
        if (errno == ELOOP || errno == ENOTDIR) return Refuse(__LINE__, "not a folder (a link or a file)");
        return sky::ErrnoResult();
    }
    struct stat st;
    if (fstat(out.get(), &st) != 0) return sky::ErrnoResult();
    if (st.st_uid != geteuid()) return Refuse(__LINE__, "another user's folder");
    if ((st.st_mode & 07777) != 0700 && fchmod(out.get(), 0700) != 0) return sky::ErrnoResult();
    return 0;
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
    sky::UniqueFd dir;
    int rc = OpenLockDir(dir);
    if (rc != 0) return rc;
    sky::UniqueFd fd(openat(dir.get(), LockFileName(pszName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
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
