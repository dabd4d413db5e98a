/*
 * Formats a snapshot as JSON, working on a copy so that the board's mutex is not held meanwhile.
 * The helpers build json-c objects, and each one added passes to its parent, so only the root
 * needs an owner. The error list is the exception to the copy: it is fetched from the live
 * registry while the answer is built.
 */
#include "status_board.h"

#include <json-c/json.h>

#include <memory>

#include "error_manager.h"
#include "json_ptr.h"
#include "sync_status.h"
#include "utf8_text.h"

namespace sky::sync {

namespace {

// Adds `value` (owned) under `key`; the object takes it.
void Add(json_object* obj, const char* key, json_object* value) { json_object_object_add(obj, key, value); }

json_object* Pair(const char* k1, int64_t v1, const char* k2, int64_t v2) {
    json_object* obj = json_object_new_object();
    Add(obj, k1, json_object_new_int64(v1));
    Add(obj, k2, json_object_new_int64(v2));
    return obj;
}

json_object* Pending(const StatusSnapshot& s) {
    json_object* obj = Pair("upload", s.pending_upload, "download", s.pending_download);
    Add(obj, "delete", json_object_new_int64(s.pending_delete));
    return obj;
}

json_object* Held(const StatusSnapshot& s) {
    json_object* obj = Pair("local", s.held_local, "remote", s.held_remote);
    json_object* sample = json_object_new_array();
    for (const std::string& p : s.held_sample)
        json_object_array_add(sample, json_object_new_string_len(p.data(), static_cast<int>(p.size())));
    Add(obj, "sample", sample);
    return obj;
}

json_object* Errors(ErrorManager* errors) {
    // No registry yet, or no list from it, still gives an array, so clients can loop over "errors"
    // without a null check.
    json_object* list = errors ? errors->GetJsonList() : nullptr;
    return list ? list : json_object_new_array();
}

}  // namespace

const char* StateName(SyncState state) {
    int i = static_cast<int>(state);
    // The number is the index into the table, so the enum and the table must keep the same order;
    // -1 or 16 gives the name of entry 0.
    return i >= 0 && i < 16 ? StatusManagement::pszStatusString[i] : StatusManagement::pszStatusString[0];
}

std::string IsoUtc(time_t t) {
    struct tm tm;
    char buf[32];
    // A time of 0 gives "1970-01-01T00:00:00Z"; one that cannot be converted gives an empty
    // string.
    if (!gmtime_r(&t, &tm) || strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) return "";
    return buf;
}

std::string StatusJson(const StatusSnapshot& s) {
    JsonPtr obj(json_object_new_object());
    if (!obj) return "{}";
    json_object* o = obj.get();
    Add(o, "state", json_object_new_string(StateName(s.state)));
    Add(o, "paused", json_object_new_boolean(s.paused));
    // A null pointer is json-c's JSON null, so the key stays in the object when there is no item.
    Add(o, "item", s.item ? json_object_new_string_len(s.item->data(), static_cast<int>(s.item->size())) : nullptr);
    Add(o, "progress", Pair("done", s.done, "total", s.total));
    Add(o, "speed", Pair("upload", s.upload_speed, "download", s.download_speed));
    Add(o, "pending", Pending(s));
    Add(o, "errors", Errors(s.errors));
    Add(o, "synced_at", s.synced_at ? json_object_new_string(IsoUtc(*s.synced_at).c_str()) : nullptr);
    if (s.held_local || s.held_remote || !s.held_sample.empty()) Add(o, "held_deletions", Held(s));
    // The text belongs to the object and must be copied out before obj goes at the return.
    // NOSLASHESCAPE keeps a path as "/a/b" instead of "\/a\/b".
    const char* text = json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
    // The JSON's own characters are ASCII, so repairing the whole text only
    // touches the bytes inside strings.
    return ValidUtf8(text ? text : "{}");
}

}  // namespace sky::sync
