// Filling the settings record from a setting.json document. Members are
// read in a fixed order and reading stops at the first unusable one, so
// what came before it keeps its new value.
#include <json-c/json.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "diag.h"
#include "onedrive_setting.h"
#include "plinth.h"

namespace {

// A member, or null when it is absent or JSON null.
json_object* Member(json_object* doc, const char* key) {
    json_object* v = nullptr;
    return json_object_object_get_ex(doc, key, &v) ? v : nullptr;
}

json_object* Required(json_object* doc, const char* key) {
    json_object* v = Member(doc, key);
    if (!v) SKY_DIAG("Load %s error\n", key);
    return v;
}

// json-c converts any type to an integer by its own rules; a number the
// field cannot hold is refused instead of being silently clamped.
bool ReadInteger(json_object* v, const char* key, int64_t lo, int64_t hi, int64_t* out) {
    bool fits = true;
    int64_t value = json_object_get_int64(v);
    if (json_object_is_type(v, json_type_int)) {
        fits = !(value == INT64_MAX && json_object_get_uint64(v) > static_cast<uint64_t>(INT64_MAX));
    } else if (json_object_is_type(v, json_type_double)) {
        double d = json_object_get_double(v);
        fits = std::isfinite(d) && d >= static_cast<double>(lo) && d < static_cast<double>(hi) + 1.0;
    }
    if (!fits || value < lo || value > hi) {
        SKY_DIAG("Load %s out of range\n", key);
        return false;
    }
    *out = value;
    return true;
}

bool ReadInt32(json_object* v, const char* key, int32_t* field) {
    int64_t value = 0;
    if (!ReadInteger(v, key, INT32_MIN, INT32_MAX, &value)) return false;
    *field = static_cast<int32_t>(value);
    return true;
}

// The array's elements as strings (json-c's text for other types); JSON
// nulls have no string value and are left out.
void ReadStrings(json_object* array, const char* key, std::set<std::string>& set) {
    set.clear();
    size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i) {
        json_object* e = json_object_array_get_idx(array, i);
        if (e && !json_object_is_type(e, json_type_string)) SKY_DIAG("Load %s element %zu is not a string\n", key, i);
        const char* s = json_object_get_string(e);
        if (s) set.insert(s);
    }
}

bool IsArray(json_object* v) { return v && json_object_is_type(v, json_type_array); }

// Drops every path that lies inside another excluded path. The entries
// inside E are exactly those that begin with E + "/", and in a sorted set
// they form one run right after that prefix.
void PruneNestedPaths(std::set<std::string>& paths) {
    for (auto it = paths.begin(); it != paths.end(); ++it) {
        const std::string prefix = *it + "/";
        SKY_DIAG("Filter %s\n", prefix.c_str());
        auto sub = paths.lower_bound(prefix);
        while (sub != paths.end() && sub->compare(0, prefix.size(), prefix) == 0) {
            SKY_DIAG("Sub Filter %s/\n", sub->c_str());
            sub = paths.erase(sub);
        }
    }
}

bool ReplaceString(char*& field, const char* value) {
    char* copy = strdup(value);
    if (!copy) return false;
    free(field);
    field = copy;
    return true;
}

}  // namespace

int Onedrive_Setting::SetJson(json_object* pJsonConf) {
    if (!pJsonConf) return -EINVAL;
    json_object* v = Required(pJsonConf, "local_root");
    if (!v || !ReplaceString(pszLocalRoot, json_object_get_string(v))) return -EINVAL;

    char szAbs[4096];
    if (Get_Abs_Path_From_Virtual_Path(pszLocalRoot, sizeof szAbs, szAbs) < 0) {
        SKY_DIAG("Get_Abs_Path_From_Virtual_Path %s error\n", pszLocalRoot);
        return -EINVAL;
    }
    char szVirtual[4096];
    if (Get_Virtual_Path_From_Abs_Path(4, szAbs, sizeof szVirtual, szVirtual) < 0) {
        SKY_DIAG("Get_Virtual_Path_From_Abs_Path %s error\n", pszLocalRoot);
        return -EINVAL;
    }
    if (!ReplaceString(pszLocalRootPath, szAbs)) return -EINVAL;

    int64_t size = 0;
    if (!(v = Required(pJsonConf, "size_limit")) || !ReadInteger(v, "size_limit", 0, INT64_MAX, &size))
        return -EINVAL;
    iFileSizeLimit = static_cast<uint64_t>(size);
    if (!(v = Required(pJsonConf, "upload_limit")) || !ReadInt32(v, "upload_limit", &iUploadLimit)) return -EINVAL;
    if (!(v = Required(pJsonConf, "download_limit")) || !ReadInt32(v, "download_limit", &iDownloadLimit))
        return -EINVAL;
    if (!(v = Required(pJsonConf, "upload"))) return -EINVAL;
    bEnableUpload = json_object_get_boolean(v);
    if (!(v = Required(pJsonConf, "download"))) return -EINVAL;
    bEnableDownload = json_object_get_boolean(v);

    // A deletion flag only counts for a direction that is enabled.
    if (bEnableDownload && !(v = Required(pJsonConf, "delete_local"))) return -EINVAL;
    bDeleteLocal = bEnableDownload && json_object_get_boolean(v);
    if (bEnableUpload && !(v = Required(pJsonConf, "delete_remote"))) return -EINVAL;
    bDeleteRemote = bEnableUpload && json_object_get_boolean(v);

    v = Member(pJsonConf, "filter_extname");
    if (!IsArray(v)) {
        SKY_DIAG("Load %s error\n", "filter_extname");
        return -EINVAL;
    }
    ReadStrings(v, "filter_extname", listExExtendName);
    listUserDefExtendName.clear();
    v = Member(pJsonConf, "user_def_extname");
    if (IsArray(v)) ReadStrings(v, "user_def_extname", listUserDefExtendName);
    v = Member(pJsonConf, "filter_path");
    if (!IsArray(v)) {
        SKY_DIAG("Load %s error\n", "filter_path");
        return -EINVAL;
    }
    ReadStrings(v, "filter_path", listExPath);
    PruneNestedPaths(listExPath);

    int32_t version = 0;
    if ((v = Member(pJsonConf, "version")) && !ReadInt32(v, "version", &version)) return -EINVAL;
    iVersion = version;

    int64_t guard = kDeleteGuardDefault;
    if ((v = Member(pJsonConf, "delete_guard")) && !ReadInteger(v, "delete_guard", 0, INT64_MAX, &guard))
        return -EINVAL;
    iDeleteGuard = guard;
    return 0;
}
