// Iterating over one folder of the tree.
#include <dirent.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "exclusion.h"
#include "localfsm.h"

namespace {

// Other kinds can never become entries; an unreported kind is skipped too.
bool IsListedType(unsigned char d_type) { return d_type == DT_REG || d_type == DT_DIR || d_type == DT_LNK; }

}  // namespace

// Loads the first entry at once, so HasNext is meaningful straight after construction.
LocalFileList::LocalFileList(DIR* pDir, const char* pszPath, const char* pszRootPath) : ptDir(pDir) {
    size_t n = strlen(pszPath);
    // "/a" becomes "/a/" while "/" stays as it is, so a name can simply be appended.
    const char* pszSep = n > 0 && pszPath[n - 1] == '/' ? "" : "/";
    snprintf(pszDir, sizeof pszDir, "%s%s", pszPath, pszSep);
    snprintf(this->pszRootPath, sizeof this->pszRootPath, "%s", pszRootPath);
    // Resolving the folder once spares resolving it again for every entry.
    char szTemp[4096];
    int len = snprintf(szTemp, sizeof szTemp, "%s%s", pszRootPath, pszDir);
    // An empty folder path makes SetPathInFolder resolve each entry in full instead.
    if (len < 0 || static_cast<size_t>(len) >= sizeof szTemp || !realpath(szTemp, szDirPhyPath))
        szDirPhyPath[0] = '\0';
    Next();
}

LocalFileList::~LocalFileList() {}

bool LocalFileList::HasNext() { return pFileInfo != nullptr; }

FileInfo* LocalFileList::GetFileInfo() { return pFileInfo.get(); }

int LocalFileList::Describe(LocalFile& file, const char* pszName) {
    char szID[4096];
    int len = snprintf(szID, sizeof szID, "%s%s", pszDir, pszName);
    if (len < 0 || static_cast<size_t>(len) >= sizeof szID) return -ENAMETOOLONG;
    return file.SetPathInFolder(dirfd(ptDir.get()), szDirPhyPath, pszName, szID, pszRootPath);
}

// Returns 0 both for a new entry and at the end; HasNext tells them apart. After an error there is
// no current entry either, so only the return code distinguishes it from the end.
int LocalFileList::Next() {
    pFileInfo.reset();
    for (;;) {
        // readdir returns null at the end as well as on failure, and only errno differs. It is
        // cleared on each turn because describing an entry may set it.
        errno = 0;
        struct dirent* pEntry = readdir(ptDir.get());
        if (!pEntry) {
            int e = errno;
            if (e != 0) {
                SKY_DIAG("Read Dir error: %s\n", strerror(e));
                return -e;
            }
            SKY_DIAG("Dir end: %s\n", pszDir);
            return 0;
        }
        if (!IsListedType(pEntry->d_type)) continue;
        std::unique_ptr<LocalFile> pFile(new LocalFile);
        int rc = Describe(*pFile, pEntry->d_name);
        // The entry vanished after readdir, is a dangling link, or is a link to something neither
        // file nor folder.
        if (rc == -ENOENT || rc == -EMEDIUMTYPE) continue;
        if (rc != 0) return rc;
        if (IsFileExcluded(pFile.get())) continue;
        pFileInfo = std::move(pFile);
        return 0;
    }
}
