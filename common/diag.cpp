#include "diag.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sys_result.h"

namespace {

const char* UnitName(const char* pszFile) {
    const char* slash = strrchr(pszFile, '/');
    return slash ? slash + 1 : pszFile;
}

}  // namespace

void Skyloft_VDiag(const char* pszFile, int iLine, const char* pszFormat, va_list ap) {
    int saved = errno;
    char prefix[320];
    int n = snprintf(prefix, sizeof prefix, "[%s:%4d]->\t", UnitName(pszFile), iLine);
    std::string line(prefix, n > 0 ? static_cast<size_t>(n) : 0);
    va_list copy;
    va_copy(copy, ap);
    int len = vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    if (len > 0) {
        size_t at = line.size();
        line.resize(at + static_cast<size_t>(len) + 1);
        vsnprintf(&line[at], static_cast<size_t>(len) + 1, pszFormat, ap);
        line.resize(at + static_cast<size_t>(len));
    }
    sky::WriteAll(STDERR_FILENO, line.data(), line.size());
    errno = saved;
}

void Skyloft_Diag(const char* pszFile, int iLine, const char* pszFormat, ...) {
    va_list ap;
    va_start(ap, pszFormat);
    Skyloft_VDiag(pszFile, iLine, pszFormat, ap);
    va_end(ap);
}
