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

// Exactly one document; trailing text other than white space fails.
json_object* ParseWhole(const std::string& text) {
    json_tokener* tok = json_tokener_new();
    if (!tok) return nullptr;
    json_object* doc = json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size()));
    bool ok = doc && json_tokener_get_error(tok) == json_tokener_success;
    for (size_t i = ok ? tok->char_offset : text.size(); i < text.size(); ++i)
        if (!isspace(static_cast<unsigned char>(text[i]))) ok = false;
    json_tokener_free(tok);
    if (!ok) {
        json_object_put(doc);
        return nullptr;
    }
    return doc;
}

// 0 and the parsed document, or -2 with the reason on the diagnostic
// stream (a missing file is no news and stays quiet).
int ReadSettingsFile(const char* pszConf, json_object** ppDoc) {
    sky::UniqueFd fd(open(pszConf, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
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
    *ppDoc = ParseWhole(text);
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
