/*
 * Parses JSON and builds replies with json-c, turning bad or absent input into null or empty
 * strings rather than errors.
 */
#include "json_reply.h"

#include "plinth.h"

namespace sky::web {

Json ParseJson(const std::string& text) { return Json(Json_From_Text(text.data(), text.size())); }

std::string StringMember(json_object* obj, const char* key) {
    json_object* v = nullptr;
    if (!obj || !json_object_object_get_ex(obj, key, &v) || !json_object_is_type(v, json_type_string)) return "";
    return std::string(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
}

Message Reply(int status, json_object* body) {
    // Frees the body on return; the serialised text belongs to it, so it is copied into the field
    // first.
    Json owned(body);
    Message m;
    m.type = MsgType::Reply;
    m.fields.resize(kReplyFields);
    m.fields[kStatus] = std::to_string(status);
    m.fields[kBody] = body ? json_object_to_json_string_ext(body, JSON_C_TO_STRING_PLAIN) : "null";
    return m;
}

Message ErrorReply(int status, const std::string& text, const char* field) {
    json_object* o = json_object_new_object();
    json_object_object_add(o, "error", json_object_new_string(text.c_str()));
    // json-c takes a null pointer as JSON null, so the member is present in both cases.
    json_object_object_add(o, "field", field ? json_object_new_string(field) : nullptr);
    return Reply(status, o);
}

}  // namespace sky::web
