// Local entries: describing one ID of the tree.
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "localfsm.h"

namespace {

// snprintf into a fixed buffer; false when the text does not fit.
template <size_t N, typename... Args>
bool Format(char (&buf)[N], const char* pszFormat, Args... args) {
    int n = snprintf(buf, N, pszFormat, args...);
    return n >= 0 && static_cast<size_t>(n) < N;
}

bool IsDotEntry(const char* pszName) { return strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0; }

}  // namespace

LocalFile::~LocalFile() {}

const char* LocalFile::getName() { return szFilename; }
long long LocalFile::getSize() { return filestat.st_size; }
time_t LocalFile::getTime() { return filestat.st_mtim.tv_sec; }

long long LocalFile::getModifiedTimeMS() {
    return static_cast<long long>(filestat.st_mtim.tv_sec) * 1000 + filestat.st_mtim.tv_nsec / 1000000;
}

const char* LocalFile::getParentPath() { return szDirname; }
const char* LocalFile::getFullPath() { return szPath; }
const char* LocalFile::getID() { return szPath; }
bool LocalFile::isFolder() { return S_ISDIR(filestat.st_mode); }
const char* LocalFile::getPhyPath() { return szPhyPath; }

// Copies n bytes and a terminator into buf, cut to fit.
template <size_t N>
void CopyCut(char (&buf)[N], const char* psz, size_t n) {
    if (n >= N) n = N - 1;
    memcpy(buf, psz, n);
    buf[n] = '\0';
}

// The ID, its last component and its parent; nothing is known of the entry
// itself yet. Only the bytes in use are written: the buffers are most of an
// entry, and a listing holds many entries.
int LocalFile::SetId(const char* pszPath) {
    memset(&filestat, 0, sizeof filestat);
    szPhyPath[0] = '\0';
    size_t n = strlen(pszPath);
    if (n >= sizeof szPath) {
        CopyCut(szPath, pszPath, n);  // as the formatted copy did
        return -ENAMETOOLONG;
    }
    memcpy(szPath, pszPath, n + 1);
    // The common ID "<parent>/<name>" directly; anything else (no slash, a
    // trailing slash, doubled slashes) as POSIX dirname and basename say.
    const char* pszSlash = n > 1 && pszPath[n - 1] != '/' ? static_cast<const char*>(memrchr(pszPath, '/', n)) : nullptr;
    if (pszSlash && (pszSlash == pszPath || pszSlash[-1] != '/')) {
        size_t iDir = pszSlash == pszPath ? 1 : static_cast<size_t>(pszSlash - pszPath);
        CopyCut(szDirname, pszPath, iDir);
        CopyCut(szFilename, pszSlash + 1, n - (pszSlash + 1 - pszPath));
        return 0;
    }
    // POSIX dirname and basename may write into their argument.
    char szWork[sizeof szPath];
    memcpy(szWork, szPath, n + 1);
    snprintf(szDirname, sizeof szDirname, "%s", dirname(szWork));
    memcpy(szWork, szPath, n + 1);
    snprintf(szFilename, sizeof szFilename, "%s", basename(szWork));
    return 0;
}

int LocalFile::CheckKind() {
    if (S_ISDIR(filestat.st_mode) || S_ISREG(filestat.st_mode)) return 0;
    return -EMEDIUMTYPE;
}

int LocalFile::SetPath(const char* pszPath, const char* pszRootPath) {
    if (!pszPath || !pszRootPath) return -EINVAL;
    int rc = SetId(pszPath);
    if (rc != 0) return rc;
    char szTemp[4096];
    if (!Format(szTemp, "%s%s", pszRootPath, pszPath)) return -ENAMETOOLONG;
    if (!realpath(szTemp, szPhyPath)) {
        int e = errno;
        szPhyPath[0] = '\0';
        SKY_DIAG("Get Realpath %s error %s\n", szTemp, strerror(e));
        return -e;
    }
    if (stat(szPhyPath, &filestat) != 0) {
        int e = errno;
        memset(&filestat, 0, sizeof filestat);
        SKY_DIAG("stat fail %s\n", strerror(e));
        return -e;
    }
    return CheckKind();
}

int LocalFile::SetPathInFolder(int iDirFd, const char* pszDirPhyPath, const char* pszName, const char* pszPath,
                               const char* pszRootPath) {
    if (iDirFd < 0 || !pszDirPhyPath[0] || IsDotEntry(pszName)) return SetPath(pszPath, pszRootPath);
    struct stat st;
    // Anything unusual (a link, a race, a long path) takes the full road,
    // which also gives the same diagnostics.
    if (fstatat(iDirFd, pszName, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
        return SetPath(pszPath, pszRootPath);
    int rc = SetId(pszPath);
    if (rc != 0) return rc;
    size_t iDir = strlen(pszDirPhyPath), iName = strlen(pszName);
    size_t iSep = pszDirPhyPath[iDir - 1] == '/' ? 0 : 1;
    if (iDir + iSep + iName >= sizeof szPhyPath) return SetPath(pszPath, pszRootPath);
    memcpy(szPhyPath, pszDirPhyPath, iDir);
    szPhyPath[iDir] = '/';
    memcpy(szPhyPath + iDir + iSep, pszName, iName + 1);
    filestat = st;
    return CheckKind();
}
