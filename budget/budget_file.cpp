/*
 * Reads the administrator's JSON budget into bytes per second and weights keyed by uid. ReadBudget
 * checks the file and the document, then has ReadKib and ReadWeights fill a fresh Budget. It
 * reaches the caller only when every part was good, so a mistake leaves the caller's old values
 * whole.
 */
#include "budget_file.h"

#include <json-c/json.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "budget_protocol.h"
#include "fair_share.h"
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
    // A missing key leaves 0, no budget; a key set to null is present and is refused below.
    if (!json_object_object_get_ex(doc, key, &v)) return true;
    const int64_t kib = json_object_get_int64(v);
    // The bound is shifted down by 10 bits so that the value times 1024 cannot pass kUnlimited;
    // 500 becomes 512000.
    if (!json_object_is_type(v, json_type_int) || kib < 0 || static_cast<uint64_t>(kib) > (kUnlimited >> 10)) {
        why = std::string(key) + " is not a whole number of KiB/s, 0 or more";
        return false;
    }
    bytes = static_cast<uint64_t>(kib) * 1024;
    return true;
}

// Users by name; a name of nobody is skipped.
bool ReadWeights(json_object* doc, std::map<uid_t, uint64_t>& weights, std::string& why) {
    json_object* map = nullptr;
    if (!json_object_object_get_ex(doc, "weights", &map)) return true;
    if (!json_object_is_type(map, json_type_object)) {
        why = "weights is not an object of user names";
        return false;
    }
    json_object_object_foreach(map, name, value) {
        const int64_t w = json_object_get_int64(value);
        // Checked before the name is looked up, so a bad weight fails the file even for an unknown
        // user.
        if (!json_object_is_type(value, json_type_int) || w < 1 || static_cast<uint64_t>(w) > kMaxWeight) {
            why = std::string("the weight of ") + name + " is not a whole number from 1 to " +
                  std::to_string(kMaxWeight);
            return false;
        }
        struct passwd pw, *found = nullptr;
        char buf[4096];
        // A failed lookup is passed over like an unknown name; that user then weighs 1 through
        // WeightOf.
        if (getpwnam_r(name, &pw, buf, sizeof buf, &found) == 0 && found) weights[found->pw_uid] = static_cast<uint64_t>(w);
    }
    return true;
}

}  // namespace

uint64_t Budget::WeightOf(uid_t uid) const {
    auto it = weights.find(uid);
    return it == weights.end() ? 1 : it->second;
}

int ReadBudget(const char* pszPath, Budget& out, std::string& why) {
    struct stat st;
    if (stat(pszPath, &st) != 0) {
        // No file is a valid state of its own, so why stays untouched.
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
    if (!ReadKib(doc.get(), "upload_limit", b.up, why) || !ReadKib(doc.get(), "download_limit", b.down, why) ||
        !ReadWeights(doc.get(), b.weights, why))
        return -EINVAL;
    out = b;
    return 0;
}

}  // namespace sky::budget
