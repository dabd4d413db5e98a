// The manager's life cycle and the operations that describe and list the
// tree.
#include "localfsm.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "lock.h"
#include "sys_handles.h"

namespace {

// lstat does not follow links, so even a dangling link at the root's path counts as present. Only
// the last component is created, and a failure is logged without stopping the constructor.
void MakeRootFolder(const char* pszRP) {
    struct stat st;
    if (lstat(pszRP, &st) == 0) return;
    SKY_DIAG("Root folder isn't exist\n");
    if (mkdir(pszRP, 0775) != 0) SKY_DIAG("mkdir %s error: %s\n", pszRP, strerror(errno));
}

// The ID of an entry of the folder pszPath.
bool ChildId(char (&buf)[4096], const char* pszPath, const char* pszName) {
    size_t n = strlen(pszPath), iName = strlen(pszName);
    // The name starts at n + iSep. For "/" and "a" iSep is 0, so the name overwrites the slash
    // stored at buf[n] and gives "/a"; for "/x" and "a" it is 1, giving "/x/a".
    size_t iSep = n > 0 && pszPath[n - 1] == '/' ? 0 : 1;
    // Equality is refused too, because the terminating NUL needs the last byte.
    if (n + iSep + iName >= sizeof buf) return false;
    memcpy(buf, pszPath, n);
    buf[n] = '/';
    memcpy(buf + n + iSep, pszName, iName + 1);
    return true;
}

// Skips iCount entries; false when the folder ended first.
bool SkipEntries(DIR* pDir, int iCount) {
    for (int i = 0; i < iCount; ++i)
        if (!readdir(pDir)) return false;
    return true;
}

}  // namespace

LocalFSM::LocalFSM(const char* pszRP)
    : bIsEventReady(false), bIsRunning(false), bEnableRename(false), bReaderStarted(false),
      pszRootPath(strdup(pszRP)) {
    MakeRootFolder(pszRP);
    // The mutex and the running flag must be ready before the thread starts, since the reader
    // receives this object and may run at once.
    Lock::Init(&eventMutex);
    bIsRunning = true;
    int rc = pthread_create(&threadEventReader, nullptr, EventReader, this);
    // Without a reader the object still lists, copies and removes; events
    // simply never arrive.
    if (rc != 0) SKY_DIAG("pthread_create error %s\n", strerror(rc));
    bReaderStarted = rc == 0;
}

LocalFSM::~LocalFSM() {
    bIsRunning = false;
    // threadEventReader holds a valid handle only if pthread_create succeeded. The join comes
    // before the cleanup below so that the reader can no longer touch the maps, the descriptor or
    // the mutex while they are torn down.
    if (bReaderStarted) {
        pthread_cancel(threadEventReader);
        pthread_join(threadEventReader, nullptr);
    }
    DiscardWatching();
    DiscardEvents();
    iInotifyFD.reset();
    pthread_mutex_destroy(&eventMutex);
    free(pszRootPath);
}

char* LocalFSM::Get(const char* pszPath) {
    char szPhy[4096];
    int len = snprintf(szPhy, sizeof szPhy, "%s%s", pszRootPath, pszPath);
    if (len < 0 || static_cast<size_t>(len) >= sizeof szPhy) {
        // A truncated snprintf does not set errno, so it is set here for callers that look at it.
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // access follows links and checks with the real user ID, so a dangling link gives null as
    // well.
    if (access(szPhy, R_OK) != 0) return nullptr;
    return strdup(szPhy);
}

int LocalFSM::List(LocalFileList** ppFileList, const char* pszID, const char* pszPath) {
    if (!ppFileList || !pszPath) {
        SKY_DIAG("Null Parameter.\n");
        return -1;
    }
    *ppFileList = nullptr;
    std::string strPhy = std::string(pszRootPath) + pszPath;
    sky::UniqueDir dir(opendir(strPhy.c_str()));
    if (!dir) {
        SKY_DIAG("Open Dir Error. %s\n", strPhy.c_str());
        return -1;
    }
    // The list is allocated before the folder is handed over, so a failed
    // allocation still closes it.
    *ppFileList = new LocalFileList(dir.release(), pszPath, pszRootPath);
    return 0;
}

int LocalFSM::List(FileList** ppHead, const char* pszID, const char* pszPath, int iOffset, int iLimit) {
    if (!ppHead || !pszPath) {
        SKY_DIAG("Null Parameter.\n");
        return -EINVAL;
    }
    *ppHead = nullptr;
    std::string strPhy = std::string(pszRootPath) + pszPath;
    sky::UniqueDir dir(opendir(strPhy.c_str()));
    if (!dir) {
        // Saved before logging, which may change errno.
        int e = errno;
        SKY_DIAG("Open Dir Error. %s\n", strPhy.c_str());
        return -e;
    }
    // An offset beyond the end, or a limit of zero or less, is an empty page: 0 with a null chain.
    // The offset counts raw directory entries, "." and ".." included, so offset 2 and limit 3
    // return at most the third to fifth entries in readdir order.
    if (!SkipEntries(dir.get(), iOffset) || iLimit <= 0) return 0;
    char szDirPhy[4096];
    // Resolved once for the whole page so that SetPathInFolder need not resolve the folder for
    // each entry; the empty string tells it that the path is unknown.
    if (!realpath(strPhy.c_str(), szDirPhy)) szDirPhy[0] = '\0';
    std::unique_ptr<FileList> head;
    FileList* pTail = nullptr;
    for (int n = 0; n < iLimit; ++n) {
        // readdir returns null both at the end and on an error; only errno tells them apart, and
        // it is left alone at the end.
        errno = 0;
        struct dirent* pEntry = readdir(dir.get());
        if (!pEntry) {
            if (errno == 0) break;
            int e = errno;
            SKY_DIAG("Read Dir error: %s\n", strerror(e));
            return -e;
        }
        char szID[4096];
        if (!ChildId(szID, pszPath, pEntry->d_name)) return -ENAMETOOLONG;
        std::unique_ptr<LocalFile> pFile(new LocalFile);
        int rc = pFile->SetPathInFolder(dirfd(dir.get()), szDirPhy, pEntry->d_name, szID, pszRootPath);
        if (rc != 0) return rc;
        FileList* pNode = new FileList;
        pNode->pFileInfo = pFile.release();
        // Appending at the tail keeps the folder's own order. The caller's pointer is set only
        // after the loop, so an error part way leaves it null.
        if (pTail) pTail->pNext = pNode;
        else head.reset(pNode);
        pTail = pNode;
    }
    *ppHead = head.release();
    return 0;
}

int LocalFSM::GetFileInfo(const char* pszPath, LocalFile** ppLocalFile) {
    std::unique_ptr<LocalFile> pFile(new LocalFile);
    int rc = pFile->SetPath(pszPath, pszRootPath);
    if (rc != 0) {
        SKY_DIAG("Find File: \"%s\" failed\n", pszPath ? pszPath : "(null)");
        // SetPath fills in the ID and name even on failure, but the caller gets null rather than a
        // half-described entry.
        pFile.reset();
    }
    *ppLocalFile = pFile.release();
    return rc;
}

int LocalFSM::GetFileInfo(const char* pszPath, FileInfo** ppLocalFile) {
    // Assigning through a LocalFile pointer lets the compiler adjust the address for the base
    // class; casting the FileInfo** itself would not.
    LocalFile* pFile = nullptr;
    int rc = GetFileInfo(pszPath, &pFile);
    *ppLocalFile = pFile;
    return rc;
}

// The error code is dropped here; null is the only sign of failure.
std::unique_ptr<LocalFile> LocalFSM::GetFileInfo(const char* pszPath) {
    LocalFile* pFile = nullptr;
    GetFileInfo(pszPath, &pFile);
    return std::unique_ptr<LocalFile>(pFile);
}

// Accepts a folder as well as a regular file, since only SetPath decides. The caller owns the
// result; pszDirPath serves the log line alone.
File* LocalFSM::FindFile(const char* pszID, const char* pszDirPath) {
    std::unique_ptr<LocalFile> pFile(new LocalFile);
    if (pFile->SetPath(pszID, pszRootPath) == 0) return pFile.release();
    SKY_DIAG("Find File: \"%s\" \"%s\" failed\n", pszID ? pszID : "(null)", pszDirPath ? pszDirPath : "(null)");
    return nullptr;
}

Folder* LocalFSM::FindFolder(const char* pszID, const char* pszDirPath) {
    std::unique_ptr<LocalFile> pFile(new LocalFile);
    // A regular file is described successfully too, so the kind is checked separately; on a
    // mismatch pFile frees it.
    if (pFile->SetPath(pszID, pszRootPath) == 0 && pFile->isFolder()) return pFile.release();
    SKY_DIAG("Find Folder: \"%s\" \"%s\" failed\n", pszID ? pszID : "(null)",
             pszDirPath ? pszDirPath : "(null)");
    return nullptr;
}

int LocalFSM::CleanTempFile(const char* pszFileID) { return 0; }
