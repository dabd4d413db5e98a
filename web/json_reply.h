// Building the monitor's replies: an HTTP status and a JSON body.
#pragma once

#include <json-c/json.h>

#include <memory>
#include <string>

#include "messages.h"

namespace sky::web {

struct JsonFree {
    void operator()(json_object* p) const { json_object_put(p); }
};
using Json = std::unique_ptr<json_object, JsonFree>;

// JSON text parsed whole; null when it is not one document.
Json ParseJson(const std::string& text);
// A member's string, or "" when absent or not a string.
std::string StringMember(json_object* obj, const char* key);

Message Reply(int status, json_object* body);  // takes the body
// {"error": text, "field": field or null}
Message ErrorReply(int status, const std::string& text, const char* field = nullptr);

}  // namespace sky::web
