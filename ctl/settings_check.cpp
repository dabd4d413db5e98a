#include "settings_check.h"

#include <grp.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

#include "plinth.h"
#include "skyloft_lib.h"
#include "user_conf.h"

namespace {

enum class Kind { Path, Integer, Int32, Boolean, Extensions, AccountPaths };

struct Rule {
    const char* key;
    Kind kind;
    bool required;
};

// setting.json's members, in the file's order.
const Rule kRules[] = {
    {"local_root", Kind::Path, true},          {"size_limit", Kind::Integer, true},
    {"upload_limit", Kind::Int32, true},       {"download_limit", Kind::Int32, true},
    {"upload", Kind::Boolean, true},           {"download", Kind::Boolean, true},
    {"delete_remote", Kind::Boolean, true},    {"delete_local", Kind::Boolean, true},
    {"version", Kind::Integer, false},         {"filter_extname", Kind::Extensions, true},
    {"user_def_extname", Kind::Extensions, false}, {"filter_path", Kind::AccountPaths, true},
};

bool Refuse(Settings_Refusal* r, const char* key, const std::string& message) {
    r->field = key;
    r->message = message;
    return false;
}

bool HasControl(const char* s) {
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) < 0x20 || *s == 0x7f) return true;
    return false;
}

// "/a/b": no empty, "." or ".." component.
bool IsCleanPath(const std::string& p) {
    if (p.size() < 2 || p[0] != '/' || p.back() == '/' || p.size() > 4096) return false;
    size_t at = 1;
    while (at <= p.size()) {
        size_t end = p.find('/', at);
        if (end == std::string::npos) end = p.size();
        const std::string part = p.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    return !HasControl(p.c_str());
}

bool Inside(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

bool User_May_Write(const char* pszUser, std::string path) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (Plinth_Get_User_Ids(pszUser, &uid, &gid) != 0) return false;
    struct stat st;
    while (lstat(path.c_str(), &st) != 0 && path.size() > 1) path = path.substr(0, path.rfind('/'));
    if (!S_ISDIR(st.st_mode)) return false;
    if (st.st_uid == uid) return st.st_mode & S_IWUSR;
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    while (getgrouplist(pszUser, gid, groups.data(), &n) < 0) groups.resize(static_cast<size_t>(n));
    groups.resize(static_cast<size_t>(n));
    for (gid_t g : groups)
        if (g == st.st_gid) return st.st_mode & S_IWGRP;
    return st.st_mode & S_IWOTH;
}

namespace {

bool CheckRoot(json_object* v, const char* pszUser, Settings_Refusal* r) {
    const char* key = "local_root";
    const std::string virt = json_object_get_string(v);
    if (!IsCleanPath(virt)) return Refuse(r, key, "The sync folder must be a folder path");
    char abs[4096];
    if (Get_Abs_Path_From_Virtual_Path(virt.c_str(), sizeof abs, abs) < 0)
        return Refuse(r, key, "The sync folder must be in your home or in a share");
    std::string home;
    if (Get_Home_String(pszUser, home) != 0) return Refuse(r, key, "You have no home folder");
    const std::string path = abs;
    if (path == home || path == sky::conf::DirPath(home) || Inside(path, sky::conf::DirPath(home)))
        return Refuse(r, key, "The sync folder must be a folder inside your home, not the home itself");
    if (Inside(path, home)) return true;
    char share[4096];
    if (Get_Share_Name_From_Path(0, abs, sizeof share, share) < 0 || !User_May_Write(pszUser, path))
        return Refuse(r, key, "The sync folder must be in your home or in a share you may write");
    return true;
}

bool CheckList(json_object* v, const Rule& rule, Settings_Refusal* r) {
    if (!json_object_is_type(v, json_type_array)) return Refuse(r, rule.key, "Must be a list");
    const size_t n = json_object_array_length(v);
    if (n > 10000) return Refuse(r, rule.key, "Too many entries");
    for (size_t i = 0; i < n; ++i) {
        json_object* e = json_object_array_get_idx(v, i);
        if (!json_object_is_type(e, json_type_string)) return Refuse(r, rule.key, "Every entry must be a string");
        const char* s = json_object_get_string(e);
        if (rule.kind == Kind::Extensions) {
            if (!*s || strlen(s) > 255 || strchr(s, '/') || HasControl(s))
                return Refuse(r, rule.key, std::string("Not a file name extension: ") + s);
        } else if (!IsCleanPath(s)) {
            return Refuse(r, rule.key, std::string("Not a folder path of the account: ") + s);
        }
    }
    return true;
}

bool CheckMember(json_object* v, const Rule& rule, const char* pszUser, Settings_Refusal* r) {
    switch (rule.kind) {
        case Kind::Path:
            if (!json_object_is_type(v, json_type_string)) return Refuse(r, rule.key, "Must be a folder path");
            return CheckRoot(v, pszUser, r);
        case Kind::Integer:
        case Kind::Int32: {
            if (!json_object_is_type(v, json_type_int)) return Refuse(r, rule.key, "Must be a whole number");
            const int64_t n = json_object_get_int64(v);
            const int64_t hi = rule.kind == Kind::Int32 ? INT32_MAX : INT64_MAX;
            if (n < 0 || n > hi || (n == INT64_MAX && json_object_get_uint64(v) > INT64_MAX))
                return Refuse(r, rule.key, "Must be 0 or more, and not beyond " + std::to_string(hi));
            if (strcmp(rule.key, "version") == 0 && n != 2) return Refuse(r, rule.key, "The version is 2");
            return true;
        }
        case Kind::Boolean:
            return json_object_is_type(v, json_type_boolean) || Refuse(r, rule.key, "Must be true or false");
        case Kind::Extensions:
        case Kind::AccountPaths:
            return CheckList(v, rule, r);
    }
    return false;
}

}  // namespace

bool Check_Settings_Document(json_object* doc, const char* pszUser, Settings_Refusal* pRefusal) {
    if (!doc || !json_object_is_type(doc, json_type_object))
        return Refuse(pRefusal, "", "The settings must be a JSON object");
    json_object_object_foreach(doc, key, value) {
        bool known = false;
        for (const Rule& rule : kRules) known = known || strcmp(rule.key, key) == 0;
        if (!known) return Refuse(pRefusal, key, "Not a setting");
    }
    for (const Rule& rule : kRules) {
        json_object* v = nullptr;
        if (!json_object_object_get_ex(doc, rule.key, &v)) {
            if (rule.required) return Refuse(pRefusal, rule.key, "Missing");
            continue;
        }
        if (!CheckMember(v, rule, pszUser, pRefusal)) return false;
    }
    return true;
}
