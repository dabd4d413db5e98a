// Reading the service's JSON documents, shared by the client's source files
// and nothing else; json-c only, no libcurl.
#pragma once

#include <json-c/json.h>

#include <memory>
#include <string>

#include "errors.h"
#include "json_ptr.h"

namespace dbx {

using sky::JsonPtr;

// ---- reading documents ----------------------------------------------------

// The member, or null when the document is not an object or lacks it.
inline json_object* Member(json_object* pObj, const char* pszKey) {
    json_object* value = nullptr;
    if (!pObj || !json_object_is_type(pObj, json_type_object)) return nullptr;
    return json_object_object_get_ex(pObj, pszKey, &value) ? value : nullptr;
}
inline bool Has(json_object* pObj, const char* pszKey) {
    json_object* value = nullptr;
    return pObj && json_object_is_type(pObj, json_type_object) &&
           json_object_object_get_ex(pObj, pszKey, &value);
}
// The member when it is of this type; null otherwise.
inline json_object* TypedMember(json_object* pObj, const char* pszKey, json_type type) {
    json_object* value = Member(pObj, pszKey);
    return value && json_object_is_type(value, type) ? value : nullptr;
}
inline const char* StringMember(json_object* pObj, const char* pszKey) {
    json_object* value = TypedMember(pObj, pszKey, json_type_string);
    return value ? json_object_get_string(value) : nullptr;
}
// A document's text in json-c's default layout; "null" for none.
inline const char* JsonText(json_object* pObj) {
    return pObj ? json_object_to_json_string(pObj) : "null";
}
inline const char* JsonPretty(json_object* pObj) {
    return pObj ? json_object_to_json_string_ext(pObj, JSON_C_TO_STRING_PRETTY) : "null";
}
// ---- the service's error documents (errors.cpp) ---------------------------

// What the document says about a failure; a null document says nothing.
ServiceError ReadServiceError(json_object* pDoc);
// ClassifyAnswer for a body already parsed: `pDoc` is the body's document
// (null when it is no JSON) and `pszBody` its text.
ServiceAnswer ClassifyDocument(long iStatus, const std::string& str_retry_after, json_object* pDoc,
                               const char* pszBody);

}  // namespace dbx
