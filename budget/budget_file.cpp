#include "budget_file.h"

#include <json-c/json.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "budget_protocol.h"
#include "plinth.h"

namespace sky::budget {

namespace {

struct JsonPut {
    void operator()(json_object* p) const { json_object_put(p); }
};

// A whole number of KiB/s, not negative, far below kUnlimited.
bool ReadKib(json_object* doc, const char* key, uint64_t& bytes, std::string& why) {
    json_object* v = nullptr;
    bytes = 0;
    if (!json_object_object_get_ex(doc, key, &v)) return true;
    const int64_t kib = json_object_get_int64(v);
    if (!json_object_is_type(v, json_type_int) || kib < 0 || static_cast<uint64_t>(kib) > (kUnlimited >> 10)) {
        why = std::string(key) + " is not a whole number of KiB/s, 0 or more";
        return false;
    }
    bytes = static_cast<uint64_t>(kib) * 1024;
    return true;
}

}  // namespace

int ReadBudget(const char* pszPath, Budget& out, std::string& why) {
    struct stat st;
    if (stat(pszPath, &st) != 0) {
        if (errno == ENOENT) return -ENOENT;
        why = "cannot be read";
        return -EINVAL;
    }
    std::unique_ptr<json_object, JsonPut> doc(Json_From_File(pszPath));
    if (!doc || !json_object_is_type(doc.get(), json_type_object)) {
        why = "is not a JSON object";
        return -EINVAL;
    }
    Budget b;
    if (!ReadKib(doc.get(), "upload_limit", b.up, why) || !ReadKib(doc.get(), "download_limit", b.down, why))
        return -EINVAL;
    out = b;
    return 0;
}

}  // namespace sky::budget
