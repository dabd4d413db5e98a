// The request packet and the reply text of the recycle-bin service.
#include <cerrno>
#include <cstring>

#include "recycle_service.h"
#include "share_table.h"

namespace sky::platform {

int ParseRecycleRequest(const char* pData, size_t iLen, std::string& path) {
    path.clear();
    if (iLen > kRecycleRequestMax) return -ENAMETOOLONG;
    if (iLen < 2 || pData[0] != '1') return -EINVAL;
    std::string p(pData + 1, iLen - 1);
    // A NUL would cut the path short in every system call that follows.
    if (p.find('\0') != std::string::npos) return -EINVAL;
    // No empty, "." or ".." component, and no trailing slash: the path names
    // one entry, the way the client spelled it.
    if (!IsCleanAbsolute(p) || p.back() == '/') return -EINVAL;
    path = p;
    return 0;
}

std::string RecycleReply(int rc) { return std::to_string(rc < 0 ? -rc : rc); }

}  // namespace sky::platform
