/*
 * Fills a WebConfig from a JSON file, starting from the defaults and letting each member replace
 * one setting. Member picks the check by key, and the first unknown key or refused value ends the
 * load with an error.
 */
#include "web_config.h"

#include <arpa/inet.h>
#include <json-c/json.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "app_config.h"
#include "plinth.h"

namespace sky::web {

namespace {

struct JsonFree {
    void operator()(json_object* p) const { json_object_put(p); }
};

bool Text(json_object* v, std::string& out) {
    // An empty string is refused, so the file cannot blank out a default; a JSON null fails the
    // type test.
    if (!json_object_is_type(v, json_type_string) || json_object_get_string_len(v) == 0) return false;
    out = json_object_get_string(v);
    return true;
}

bool Number(json_object* v, int lo, int hi, int& out) {
    if (!json_object_is_type(v, json_type_int)) return false;
    // Read as 64 bits so that a huge number meets the range check before it is narrowed to int.
    int64_t n = json_object_get_int64(v);
    if (n < lo || n > hi) return false;
    out = static_cast<int>(n);
    return true;
}

// "ADDRESS:PORT", an IPv4 address.
bool Listen(json_object* v, WebConfig& out) {
    std::string text;
    if (!Text(v, text)) return false;
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    std::string address = text.substr(0, colon);
    in_addr a;
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
    char* end = nullptr;
    long port = strtol(text.c_str() + colon + 1, &end, 10);
    if (colon + 1 == text.size() || *end != '\0' || port < 1 || port > 65535) return false;
    // Written only once both parts have passed, so a refused value leaves address and port as they
    // were.
    out.address = address;
    out.port = static_cast<int>(port);
    return true;
}

bool Member(const char* key, json_object* v, WebConfig& out) {
    if (strcmp(key, "listen") == 0) return Listen(v, out);
    if (strcmp(key, "certificate") == 0) return Text(v, out.certificate);
    if (strcmp(key, "key") == 0) return Text(v, out.key);
    if (strcmp(key, "admin_group") == 0) return Text(v, out.admin_group);
    if (strcmp(key, "session_idle") == 0) return Number(v, 60, 30 * 86400, out.session_idle);
    if (strcmp(key, "client_timeout") == 0) return Number(v, 1, 600, out.client_timeout);
    return false;
}

}  // namespace

int LoadWebConfig(const std::string& path, WebConfig& out, std::string* error) {
    out = WebConfig();
    out.certificate = SKYLOFT_WEB_CERT_PATH;
    out.key = SKYLOFT_WEB_KEY_PATH;
    // Only a file that does not exist means defaults; any other access failure goes on to the
    // parser.
    if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return 0;
    std::unique_ptr<json_object, JsonFree> doc(Json_From_File(path.c_str()));
    if (!doc || !json_object_is_type(doc.get(), json_type_object)) {
        *error = path + " is not a JSON object";
        return -EINVAL;
    }
    json_object_object_foreach(doc.get(), key, value) {
        if (!Member(key, value, out)) {
            *error = path + ": \"" + key + "\" is unknown or has a wrong value";
            // Members before the refused one are already in out, so after an error the caller must
            // not use it.
            return -EINVAL;
        }
    }
    return 0;
}

}  // namespace sky::web
