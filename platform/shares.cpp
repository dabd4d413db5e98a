// Share lookups and the translation between absolute and virtual paths.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform_config.h"
#include "plinth.h"
#include "share_table.h"

using sky::platform::CopyOut;
using sky::platform::IsCleanAbsolute;
using sky::platform::IsPlainName;
using sky::platform::LoadShares;
using sky::platform::ShareEntry;

namespace {

// `path` lies in or at `root`.
bool IsUnder(const std::string& path, const std::string& root) {
    // The boundary test below would look for a slash at index 1 and miss nearly everything under
    // the root.
    if (root == "/") return true;
    if (path.compare(0, root.size(), root) != 0) return false;
    // A bare prefix is not enough: "/srv/Pub" must not hold "/srv/Public", where index 8 is an
    // "l".
    return path.size() == root.size() || path[root.size()] == '/';
}

// The deepest share holding the path, or null.
const ShareEntry* FindHolder(const std::vector<ShareEntry>& shares, const std::string& path) {
    // Every share that holds the path is a prefix of it, so the longest is the deepest. With equal
    // paths the first one listed wins. The result points into `shares` and is valid only while
    // that vector lives unchanged.
    const ShareEntry* best = nullptr;
    for (const ShareEntry& s : shares)
        if (IsUnder(path, s.path) && (!best || s.path.size() > best->path.size())) best = &s;
    return best;
}

const ShareEntry* FindByName(const std::vector<ShareEntry>& shares, const std::string& name) {
    for (const ShareEntry& s : shares)
        if (s.name == name) return &s;
    return nullptr;
}

std::string Strip(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

// "Home" is answered from the homes root and pszUser, without loading the configuration; any other
// name is looked up there and pszUser is ignored. The length excludes the final NUL and is set
// only on success.
int Plinth_Get_Shared_Folder_Path(const char* pszShare, const char* pszUser, int iSize, char* pszBuf,
                                  int* piLen) {
    if (!pszShare || !pszBuf) return -EINVAL;
    std::string path;
    if (strcmp(pszShare, "Home") == 0) {
        // The user's name must be a single component, or one such as "../x" would lead out of the
        // homes root.
        if (!pszUser || !IsPlainName(pszUser)) return -EINVAL;
        path = Strip(SKYLOFT_HOMES_ROOT) + "/" + pszUser;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) return -ENOENT;
        if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
    } else {
        std::vector<ShareEntry> shares;
        int rc = LoadShares(shares);
        if (rc != 0) return rc;
        const ShareEntry* s = FindByName(shares, pszShare);
        if (!s) return -ENOENT;
        path = s->path;
    }
    int rc = CopyOut(path, iSize, pszBuf);
    if (rc == 0 && piLen) *piLen = static_cast<int>(path.size());
    return rc;
}

// With a share "Public" at /srv/Public, "/srv/Public/a.txt" becomes "/Public/a.txt". Of nested
// shares the deepest gives the name.
int Get_Virtual_Path_From_Abs_Path(int iMode, const char* pszAbs, int iSize, char* pszBuf) {
    if (!pszAbs || !IsCleanAbsolute(pszAbs)) return -EINVAL;
    std::vector<ShareEntry> shares;
    int rc = LoadShares(shares);
    if (rc != 0) return rc;
    std::string abs = Strip(pszAbs);
    const ShareEntry* s = FindHolder(shares, abs);
    if (!s) return -ENOENT;
    std::string rest = s->path == "/" ? abs : abs.substr(s->path.size());
    // Happens only for the root of a share at "/", which would otherwise end in a slash.
    if (rest == "/") rest.clear();
    return CopyOut("/" + s->name + rest, iSize, pszBuf);
}

int Get_Abs_Path_From_Virtual_Path(const char* pszVirtual, int iSize, char* pszBuf) {
    if (!pszVirtual || !IsCleanAbsolute(pszVirtual)) return -EINVAL;
    std::string virt = Strip(pszVirtual);
    size_t end = virt.find('/', 1);
    // For "/Public/a.txt" end is 7, so the name is the 6 characters from index 1 and rest is
    // "/a.txt". A bare "/" gives an empty name, which no loaded share has, hence -ENOENT.
    std::string name = virt.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    std::string rest = end == std::string::npos ? "" : virt.substr(end);
    std::vector<ShareEntry> shares;
    int rc = LoadShares(shares);
    if (rc != 0) return rc;
    const ShareEntry* s = FindByName(shares, name);
    if (!s) return -ENOENT;
    // A share at "/" must not be prefixed, or "/a" would come out as "//a".
    std::string abs = s->path == "/" ? (rest.empty() ? "/" : rest) : s->path + rest;
    return CopyOut(abs, iSize, pszBuf);
}

int Get_Share_Name_From_Path(int iKind, const char* pszPath, int iSize, char* pszBuf) {
    if (!pszPath || !IsCleanAbsolute(pszPath)) return -EINVAL;
    std::vector<ShareEntry> shares;
    int rc = LoadShares(shares);
    if (rc != 0) return rc;
    const ShareEntry* s = FindHolder(shares, Strip(pszPath));
    if (!s) return -ENOENT;
    return CopyOut(s->name, iSize, pszBuf);
}

// The caller frees the string with free. It stays null on failure, including a name of more than
// 255 bytes, which does not fit the local buffer.
int Get_Share_Name_From_Path(int iKind, const char* pszPath, char** ppszShare) {
    if (!ppszShare) return -EINVAL;
    *ppszShare = nullptr;
    char buf[256];
    int rc = Get_Share_Name_From_Path(iKind, pszPath, sizeof buf, buf);
    if (rc != 0) return rc;
    *ppszShare = strdup(buf);
    return *ppszShare ? 0 : -ENOMEM;
}

int Get_Samba_Share(const char* pszName, _smb_share_** pptShare) {
    if (!pszName || !pptShare) return -EINVAL;
    *pptShare = nullptr;
    std::vector<ShareEntry> shares;
    int rc = LoadShares(shares);
    if (rc != 0) return rc;
    const ShareEntry* s = FindByName(shares, pszName);
    if (!s) return -ENOENT;
    // Zeroed memory leaves pNext null, so Release_Share_List stops after this one record. The
    // caller owns it.
    auto* rec = static_cast<_smb_share_*>(calloc(1, sizeof(_smb_share_)));
    if (!rec) return -ENOMEM;
    snprintf(rec->szName, sizeof rec->szName, "%s", s->name.c_str());
    snprintf(rec->szPath, sizeof rec->szPath, "%s", s->path.c_str());
    rec->bRecycleBin = s->recycleBin ? 1 : 0;
    *pptShare = rec;
    return 0;
}

int Get_Samba_Share_List(_smb_share_** pptShares) {
    if (!pptShares) return -EINVAL;
    *pptShares = nullptr;
    std::vector<ShareEntry> shares;
    int rc = LoadShares(shares);
    if (rc != 0) return rc;
    _smb_share_** tail = pptShares;
    for (const ShareEntry& s : shares) {
        auto* rec = static_cast<_smb_share_*>(calloc(1, sizeof(_smb_share_)));
        if (!rec) {
            Release_Share_List(*pptShares);
            *pptShares = nullptr;
            return -ENOMEM;
        }
        snprintf(rec->szName, sizeof rec->szName, "%s", s.name.c_str());
        snprintf(rec->szPath, sizeof rec->szPath, "%s", s.path.c_str());
        rec->bRecycleBin = s.recycleBin ? 1 : 0;
        *tail = rec;
        tail = &rec->pNext;
    }
    return 0;
}

void Release_Share_List(_smb_share_* ptShare) {
    while (ptShare) {
        // The link is read before the record holding it is freed.
        _smb_share_* next = ptShare->pNext;
        free(ptShare);
        ptShare = next;
    }
}
