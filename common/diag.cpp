/*
 * Builds a diagnostic line as one string, prefix first and message after it, and passes it to a
 * single WriteAll call. The variadic entry point forwards to the va_list one, and both look at the
 * shared atomic descriptor before any formatting. Switching the destination needs no lock.
 */
#include "diag.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sys_result.h"

namespace {

// Read once per line; relaxed is enough, a line written to the old
// destination while another thread switches is fine.
std::atomic<int> g_diagFd{STDERR_FILENO};

const char* UnitName(const char* pszFile) {
    const char* slash = strrchr(pszFile, '/');
    return slash ? slash + 1 : pszFile;
}

// The message is formatted twice: a first pass over a copy of the arguments measures it, because
// vsnprintf uses up the list it is given and the second pass still needs `ap`.
void Emit(int fd, const char* pszFile, int iLine, const char* pszFormat, va_list ap) {
    char prefix[320];
    int n = snprintf(prefix, sizeof prefix, "[%s:%4d]->\t", UnitName(pszFile), iLine);
    std::string line(prefix, n > 0 ? static_cast<size_t>(n) : 0);
    va_list copy;
    va_copy(copy, ap);
    int len = vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    if (len > 0) {
        size_t at = line.size();
        // The extra byte holds the terminating NUL that vsnprintf writes; the last resize cuts it
        // off again.
        line.resize(at + static_cast<size_t>(len) + 1);
        vsnprintf(&line[at], static_cast<size_t>(len) + 1, pszFormat, ap);
        line.resize(at + static_cast<size_t>(len));
    }
    sky::WriteAll(fd, line.data(), line.size());
}

}  // namespace

namespace sky {

int SetDiagFd(int fd) { return g_diagFd.exchange(fd < 0 ? kDiagDrop : fd, std::memory_order_relaxed); }

int DiagFd() { return g_diagFd.load(std::memory_order_relaxed); }

}  // namespace sky

void Skyloft_VDiag(const char* pszFile, int iLine, const char* pszFormat, va_list ap) {
    int fd = g_diagFd.load(std::memory_order_relaxed);
    if (fd < 0) return;
    // Writing may change errno, and callers may log between a failed call and their own look at
    // errno.
    int saved = errno;
    Emit(fd, pszFile, iLine, pszFormat, ap);
    errno = saved;
}

void Skyloft_Diag(const char* pszFile, int iLine, const char* pszFormat, ...) {
    if (g_diagFd.load(std::memory_order_relaxed) < 0) return;
    va_list ap;
    va_start(ap, pszFormat);
    Skyloft_VDiag(pszFile, iLine, pszFormat, ap);
    va_end(ap);
}
