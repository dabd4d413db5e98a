// writeconf: a user's settings from standard input, checked whole, then
// written as setting.json for the user alone. A refused document writes
// nothing and names its first wrong member:
//   {"error": "...", "field": "..."}
// On success the settings as written are printed.
#include <json-c/json.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "commands.h"
#include "onedrive_setting.h"
#include "plinth.h"
#include "settings_check.h"
#include "skyloft_lib.h"
#include "sys_result.h"

namespace {

// A settings document is a few KiB; far more is not one.
constexpr size_t kMaxInput = 64 * 1024;

int Refuse(const std::string& field, const std::string& message) {
    json_object* o = json_object_new_object();
    json_object_object_add(o, "error", json_object_new_string(message.c_str()));
    json_object_object_add(o, "field", field.empty() ? nullptr : json_object_new_string(field.c_str()));
    fputs(json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN), stdout);
    json_object_put(o);
    return -EINVAL;
}

struct JsonOwner {
    json_object* p = nullptr;
    ~JsonOwner() { json_object_put(p); }
};

}  // namespace

int Cmd_Writeconf(int argc, char** argv) {
    const char* pszUser = argv[2];
    if (!Is_Valid_User_Name(pszUser)) return Refuse("", "Not a user name");
    std::string input;
    if (sky::ReadAll(STDIN_FILENO, kMaxInput, input) != 0) return Refuse("", "The settings are too large");
    JsonOwner doc;
    doc.p = Json_From_Text(input.data(), input.size());
    if (!doc.p) return Refuse("", "The settings are not JSON");
    Settings_Refusal refusal;
    if (!Check_Settings_Document(doc.p, pszUser, &refusal)) return Refuse(refusal.field, refusal.message);

    std::string home;
    if (Get_Home_String(pszUser, home) != 0) return Refuse("", "The user has no home folder");
    Onedrive_Setting setting;
    if (setting.SetJson(doc.p) != 0) return Refuse("local_root", "The sync folder cannot be used");
    setting.SetVersion(2);
    int rc = Write_User_Settings(&setting, pszUser, home.c_str());
    if (rc != 0) {
        Refuse("", rc == -ENOENT ? "The user has not connected an account" : "The settings could not be written");
        return rc;
    }
    JsonOwner written;
    if (setting.GetJson(&written.p) == 0) fputs(json_object_to_json_string_ext(written.p, JSON_C_TO_STRING_PLAIN), stdout);
    return 0;
}
