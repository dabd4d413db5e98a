/*
 * Reads the share configuration into ShareEntry values and holds the name and path checks that go
 * with it. LoadShares passes each item of the file to ParseShare, which accepts it only if
 * IsPlainName and IsCleanAbsolute agree. One bad item rejects the whole configuration and leaves
 * the list empty. Nothing is cached, so each load looks at the file again.
 */
#include "share_table.h"

#include <json-c/json.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform_config.h"
#include "plinth.h"

namespace sky::platform {

namespace {

// The size test keeps the root: "/srv//" becomes "/srv", but "/" stays "/".
std::string StripTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

int ParseShare(json_object* item, ShareEntry& out) {
    json_object *name = nullptr, *path = nullptr, *bin = nullptr;
    if (!json_object_is_type(item, json_type_object)) return -EINVAL;
    if (!json_object_object_get_ex(item, "name", &name) || !json_object_is_type(name, json_type_string))
        return -EINVAL;
    if (!json_object_object_get_ex(item, "path", &path) || !json_object_is_type(path, json_type_string))
        return -EINVAL;
    out.name = json_object_get_string(name);
    out.path = StripTrailingSlashes(json_object_get_string(path));
    // Without the key, the entry keeps its default and has no bin.
    if (json_object_object_get_ex(item, "recycle_bin", &bin)) out.recycleBin = json_object_get_boolean(bin);
    if (!IsPlainName(out.name) || !IsCleanAbsolute(out.path)) return -EINVAL;
    return 0;
}

}  // namespace

bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// "/" passes because the loop never runs. In "/a//b" the second component starts and ends at index
// 3, before the end of the path, so it is refused.
bool IsCleanAbsolute(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    size_t i = 1;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string comp = path.substr(i, j - i);
        // A trailing slash is tolerated; an empty component in the middle is not.
        if (comp.empty() && j != path.size()) return false;
        if (comp == "." || comp == "..") return false;
        i = j + 1;
    }
    return true;
}

int CopyOut(const std::string& s, int iSize, char* pszBuf) {
    if (!pszBuf || iSize <= 0) return -EINVAL;
    // The extra byte is the final NUL: four characters need an iSize of 5. A result that does not
    // fit leaves the buffer untouched.
    if (s.size() + 1 > static_cast<size_t>(iSize)) return -ENAMETOOLONG;
    memcpy(pszBuf, s.c_str(), s.size() + 1);
    return 0;
}

int LoadShares(std::vector<ShareEntry>& shares) {
    shares.clear();
    if (access(SKYLOFT_PLATFORM_CONF, F_OK) != 0) {
        shares.push_back({"homes", StripTrailingSlashes(SKYLOFT_HOMES_ROOT), true});
        return 0;
    }
    json_object* doc = Json_From_File(SKYLOFT_PLATFORM_CONF);
    if (!doc) return -EINVAL;
    json_object* list = nullptr;
    int rc = 0;
    if (!json_object_object_get_ex(doc, "shares", &list) || !json_object_is_type(list, json_type_array)) {
        rc = -EINVAL;
    } else {
        for (size_t i = 0; i < json_object_array_length(list) && rc == 0; ++i) {
            ShareEntry e;
            rc = ParseShare(json_object_array_get_idx(list, i), e);
            if (rc == 0) shares.push_back(e);
        }
    }
    // This frees the list and its items too, which were only borrowed from doc; the entries hold
    // their own copies of the strings.
    json_object_put(doc);
    if (rc != 0) shares.clear();
    return rc;
}

}  // namespace sky::platform
