// Reading and writing setting.json. The file lives in a folder its user
// controls while the controller reads it as root, so it is opened without
// following a symbolic link, a FIFO or device in its place is refused
// without blocking, and its size is bounded.
#include <fcntl.h>
#include <json-c/json.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "diag.h"
#include "onedrive_setting.h"
#include "plinth.h"
#include "sys_result.h"

namespace {

// Real settings are a few kilobytes; anything far larger is not ours.
constexpr size_t kMaxSettingsFile = 1u << 20;

struct DocGuard {
    json_object* doc = nullptr;
    ~DocGuard() { json_object_put(doc); }
};

// The settings folder, opened without following a link at its place: a
// user must not point root at another folder's setting.json.
int OpenParent(const std::string& path, std::string& name, sky::UniqueFd& dir) {
    size_t slash = path.rfind('/');
    std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    dir.reset(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return dir.valid() ? 0 : sky::ErrnoResult();
}

// 0 and the parsed document, or -2 with the reason on the diagnostic
// stream (a missing file is no news and stays quiet).
int ReadSettingsFile(const char* pszConf, json_object** ppDoc) {
    std::string name;
    sky::UniqueFd dir, fd;
    if (OpenParent(pszConf, name, dir) == 0)
        fd.reset(openat(dir.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        if (errno == ELOOP) SKY_DIAG("Load %s: symbolic link refused\n", pszConf);
        else if (errno != ENOENT) SKY_DIAG("Load %s: %s\n", pszConf, strerror(errno));
        return -ENOENT;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SKY_DIAG("Load %s: not a regular file\n", pszConf);
        return -ENOENT;
    }
    std::string text;
    int rc = static_cast<size_t>(st.st_size) > kMaxSettingsFile ? -EFBIG : sky::ReadAll(fd.get(), kMaxSettingsFile, text);
    if (rc != 0) {
        SKY_DIAG("Load %s: %s\n", pszConf, strerror(-rc));
        return -ENOENT;
    }
    *ppDoc = Json_From_Text(text.data(), text.size());
    if (!*ppDoc) {
        SKY_DIAG("Load %s: not a JSON document\n", pszConf);
        return -ENOENT;
    }
    return 0;
}

}  // namespace

int Onedrive_Setting::Load(const char* pszConf) {
    if (!pszConf) return -ENOENT;
    DocGuard g;
    int rc = ReadSettingsFile(pszConf, &g.doc);
    if (rc != 0) return rc;
    rc = SetJson(g.doc);
    if (rc == 0 && iVersion < 2) rc = -1;
    return rc;
}

int Onedrive_Setting::Save(const char* pszConf) {
    if (!pszConf) return -EINVAL;
    DocGuard g;
    int rc = GetJson(&g.doc);
    if (rc != 0) {
        SKY_DIAG("Get Json Error\n");
        return rc;
    }
    SKY_DIAG("%s\n", json_object_to_json_string_ext(g.doc, JSON_C_TO_STRING_PRETTY));
    return Json_To_File(pszConf, g.doc);
}
