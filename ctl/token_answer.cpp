// The token endpoint's answer: a JSON object with "access_token" (and
// "refresh_token" with offline access), or an OAuth error document.
#include <json-c/json.h>

#include "diag.h"
#include "oauth_settings.h"
#include "oauth_token.h"
#include "plinth.h"

namespace {

// An absent key, a null document and a value of another type all come back as an empty string, so
// a caller can't tell them apart.
std::string StringMember(json_object* doc, const char* key) {
    json_object* v = nullptr;
    if (!doc || !json_object_object_get_ex(doc, key, &v) || !json_object_is_type(v, json_type_string)) return "";
    return json_object_get_string(v);
}

}  // namespace

int Parse_Token_Answer(const std::string& str_body, Token_Answer& answer) {
    json_object* doc = Json_From_Text(str_body.data(), str_body.size());
    json_object* token = nullptr;
    // Only the token's presence and type are tested: {"access_token": 5} ends in -129, while
    // {"access_token": ""} ends in 0 with an empty token, which the caller has to check for.
    bool ok = doc && json_object_object_get_ex(doc, "access_token", &token) &&
              json_object_is_type(token, json_type_string);
    answer.str_access_token = StringMember(doc, "access_token");
    answer.str_refresh_token = StringMember(doc, "refresh_token");
    if (!ok) {
        SKY_DIAG("Error %s\n", str_body.c_str());
        json_object* desc = nullptr;
        if (doc && json_object_object_get_ex(doc, "error_description", &desc)) {
            g_str_errnomsg = json_object_get_string(desc);
            SKY_DIAG("set g_str_errnomsg %s\n", g_str_errnomsg.c_str());
        }
    }
    // The strings were copied out before this point, because this call drops the reference that
    // keeps the parsed tree alive.
    json_object_put(doc);
    return ok ? 0 : -129;
}
