// Removal: folders bottom-up, files through the share's recycle bin when it
// keeps one. Every name is removed through its parent folder, reached from
// the root one component at a time without following a link: a link in
// the tree never leads a removal outside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "diag.h"
#include "localfsm.h"
#include "plinth.h"
#include "recycle_exchange.h"

namespace {

// Gives the record back on whichever return Is_Recycle_Enable takes, and does nothing when none
// was obtained.
struct ShareRecord {
    _smb_share_* p = nullptr;
    ~ShareRecord() {
        if (p) Release_Share_List(p);
    }
};

struct HeapString {
    char* p = nullptr;
    ~HeapString() { free(p); }
};

// The folder holding the entry `pszID` (below the root) and the entry's
// name in it; -ELOOP when a folder on the way is a link.
int OpenParent(const char* pszRoot, const char* pszID, sky::UniqueFd& parent, std::string& name) {
    parent.reset(open(pszRoot, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) return sky::ErrnoResult();
    std::string id(pszID);
    while (id.size() > 1 && id.back() == '/') id.pop_back();
    size_t i = 1;
    for (size_t j; (j = id.find('/', i)) != std::string::npos; i = j + 1) {
        if (j == i) continue;
        std::string part = id.substr(i, j - i);
        sky::UniqueFd next(openat(parent.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            int rc = sky::ErrnoResult();
            struct stat st;
            if (rc == -ENOTDIR && fstatat(parent.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                rc = -ELOOP;
            return rc;
        }
        parent = std::move(next);
    }
    name = id.substr(i);
    return name.empty() ? -EINVAL : 0;
}

}  // namespace

// A failed lookup of the share counts as having no recycle bin, and Unlink_File then deletes the
// file directly.
static bool Is_Recycle_Enable(const char* pszPath) {
    HeapString share;
    int rc = Get_Share_Name_From_Path(1, pszPath, &share.p);
    if (rc < 0) {
        SKY_DIAG("Can't get the share name from path \"%s\". (%d)\n", pszPath, rc);
        return false;
    }
    ShareRecord record;
    rc = Get_Samba_Share(share.p, &record.p);
    if (rc < 0 || !record.p) {
        SKY_DIAG("Can't get the share \"%s\". (%d)\n", share.p, rc);
        return false;
    }
    return record.p->bRecycleBin != 0;
}

static sky::localfs::RecycleOutcome Recycle_Unlink(const char* pszPhyPath, const RemovalOptions& options) {
    // The request must fit one 4096-byte packet with its leading "1".
    if (strlen(pszPhyPath) > 4094) {
        SKY_DIAG("[Recycle_Unlink]: Path too long for the request. (%d)\n", -ENAMETOOLONG);
        return {-ENAMETOOLONG, false};
    }
    return sky::localfs::AskRecycleBin(pszPhyPath, options);
}

// The file `name` in `parent`, at the physical path pszPath.
static int Unlink_File(const char* pszPath, int parent, const std::string& name, const RemovalOptions& options) {
    sky::localfs::RecycleOutcome out;
    if (Is_Recycle_Enable(pszPath)) {
        out = Recycle_Unlink(pszPath, options);
        if (options.bKeepUnrecycled && out.rc == 0) return 0;
        if (options.bKeepUnrecycled) out.bKeep = true;
    }
    if (!out.bKeep) {
        if (unlinkat(parent, name.c_str(), 0) == 0) {
            SKY_DIAG("Unlink_File %s success\n", pszPath);
            return 0;
        }
        out.rc = sky::ErrnoResult();
    }
    SKY_DIAG("Unlink_File %s fail %d\n", pszPath, out.rc);
    return out.rc;
}

namespace {

bool IsSymlink(const char* pszPhy) {
    struct stat st;
    return lstat(pszPhy, &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsDotEntry(const char* pszName) { return strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0; }

}  // namespace

void LocalFSM::SetRemovalOptions(const RemovalOptions& options) { tRemoval = options; }

int LocalFSM::Remove(const char* pszPath, std::string& str_error) {
    std::unique_ptr<char, decltype(&free)> pszPhy(Get(pszPath), &free);
    if (!pszPhy) {
        SKY_DIAG("error\n");
        return -EINVAL;
    }
    LocalFile file;
    if (file.SetPath(pszPath, pszRootPath) != 0) return 0;
    sky::UniqueFd parent;
    std::string name;
    int rc = OpenParent(pszRootPath, pszPath, parent, name);
    if (rc == -ENOENT) return 0;
    if (rc != 0) {
        str_error = strerror(-rc);
        return rc;
    }
    // A link goes as a file: never its target, never what lies below it.
    if (!file.isFolder() || IsSymlink(pszPhy.get())) {
        rc = Unlink_File(pszPhy.get(), parent.get(), name, tRemoval);
        if (rc == 0 || rc == -ENOENT) return 0;
        str_error = strerror(-rc);
        return rc;
    }

    LocalFileList* pRawList = nullptr;
    rc = List(&pRawList, pszPath, pszPath);
    if (rc != 0) return rc;
    std::unique_ptr<LocalFileList> list(pRawList);
    for (; list->HasNext(); list->Next()) {
        FileInfo* pEntry = list->GetFileInfo();
        if (IsDotEntry(pEntry->getName())) continue;
        rc = Remove(pEntry->getID(), str_error);
        if (rc == 0) continue;
        if (str_error.empty()) str_error = strerror(abs(rc));
        return rc;
    }
    if (unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return 0;
    rc = sky::ErrnoResult();
    str_error = strerror(-rc);
    SKY_DIAG("rmdir error %s %s\n", pszPhy.get(), str_error.c_str());
    return rc;
}
