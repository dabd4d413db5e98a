// Which share's recycle bin a file goes to, from the share configuration.
#include <cerrno>
#include <cstring>
#include <memory>

#include "plinth.h"
#include "recycle_service.h"

namespace sky::platform {

namespace {

struct ShareRelease {
    void operator()(_smb_share_* p) const { Release_Share_List(p); }
};
using UniqueShare = std::unique_ptr<_smb_share_, ShareRelease>;

std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> out;
    size_t i = 1;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        out.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::string Join(const std::string& root, const std::string& name) {
    return root == "/" ? root + name : root + "/" + name;
}

// `name` below the share's folder is a user's home folder: that user's
// "Home" share, which keeps a bin of its own.
bool IsHomeFolder(const std::string& root, const std::string& name) {
    char home[4096];
    int len = 0;
    if (Plinth_Get_Shared_Folder_Path("Home", name.c_str(), sizeof home, home, &len) != 0) return false;
    return std::string(home, static_cast<size_t>(len)) == Join(root, name);
}

}  // namespace

int FindRecycleTarget(const std::string& path, RecycleTarget& target) {
    char name[256];
    int rc = Get_Share_Name_From_Path(1, path.c_str(), sizeof name, name);
    if (rc != 0) return rc;
    _smb_share_* raw = nullptr;
    rc = Get_Samba_Share(name, &raw);
    UniqueShare share(raw);
    if (rc != 0) return rc;
    if (!share->bRecycleBin) return -EOPNOTSUPP;

    target.shareRoot = share->szPath;
    const std::string rest = target.shareRoot == "/" ? path : path.substr(target.shareRoot.size());
    target.below = Components(rest);
    target.binDepth = !target.below.empty() && IsHomeFolder(target.shareRoot, target.below[0]) ? 1 : 0;
    if (target.below.size() <= target.binDepth) return -EISDIR;
    // What lies in the bin is deleted for good by the one who asked.
    if (target.below[target.binDepth] == kRecycleBinName) return -EOPNOTSUPP;
    return 0;
}

}  // namespace sky::platform
