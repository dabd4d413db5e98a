// The list of enabled users, etc/userlist.json: {"user": ["alice", "bob"]}.
// Every reader and writer holds the list's cross-process lock throughout.
#include <json-c/json.h>

#include <cerrno>
#include <cstring>

#include "app_config.h"
#include "diag.h"
#include "plinth.h"
#include "skyloft_lib.h"
#include "user_conf.h"

namespace {

const char kUserList[] = SKYLOFT_USERLIST_PATH;
const int kLockTimeoutMs = 15000;

// The lock and the document, both released on every path.
struct ListSession {
    int fd = -1;
    json_object* doc = nullptr;
    ~ListSession() {
        Json_Free(doc);
        Release_File_Lock(fd);
    }
};

// Loads the document; false when it is missing, not JSON, not an object, or
// holds a "user" member that is not an array (rewriting such a file would
// lose what it holds).
bool LoadList(ListSession& s, json_object** ppList) {
    *ppList = nullptr;
    s.doc = Json_From_File(kUserList);
    if (!s.doc || !json_object_is_type(s.doc, json_type_object)) return false;
    json_object* member = nullptr;
    if (!json_object_object_get_ex(s.doc, "user", &member)) return true;
    if (!json_object_is_type(member, json_type_array)) return false;
    *ppList = member;
    return true;
}

bool IsUser(json_object* element, const char* pszUser) {
    const char* name = Json_Get_String(element);
    return name && strcmp(name, pszUser) == 0;
}

}  // namespace

bool Is_Valid_User_Name(const char* pszUser) {
    // The settings lock's name must fit 255 bytes with its NUL.
    const size_t kMax = 254 - sky::conf::SettingsLockName("").size();
    if (!pszUser || !*pszUser || strlen(pszUser) > kMax) return false;
    if (strcmp(pszUser, ".") == 0 || strcmp(pszUser, "..") == 0) return false;
    for (const char* p = pszUser; *p; ++p)
        if (*p == '/' || static_cast<unsigned char>(*p) < 0x20) return false;
    return true;
}

int Check_User(const char* pszUser, bool* pbEnable) {
    if (!pbEnable) return -EINVAL;
    *pbEnable = false;
    if (!pszUser) return -1;
    ListSession s;
    int rc = Get_File_Lock(kUserList, kLockTimeoutMs, &s.fd);
    if (rc != 0) {
        SKY_DIAG("Get userlist lock error %s %s\n", kUserList, strerror(-rc));
        return rc;
    }
    json_object* list = nullptr;
    if (!LoadList(s, &list)) return -ENOMEM;
    for (int i = 0; i < Json_List_Size(list); ++i) {
        if (IsUser(Json_List_Child(list, i), pszUser)) {
            *pbEnable = true;
            break;
        }
    }
    return 0;
}

int Add_User(const char* pszUser) {
    if (!pszUser) return -1;
    if (!Is_Valid_User_Name(pszUser)) {
        SKY_DIAG("Invalid user name\n");
        return -EINVAL;
    }
    ListSession s;
    if (Get_File_Lock(kUserList, kLockTimeoutMs, &s.fd) != 0) {
        SKY_DIAG("Get_File_Lock error\n");
        return -ENOLCK;
    }
    json_object* list = nullptr;
    if (!LoadList(s, &list)) return -ENOMEM;
    if (!list) {
        list = Json_List_Init();
        if (!list || Json_Dict_Add_List(s.doc, "user", list) != 0) return -ENOMEM;
    }
    bool present = false;
    for (int i = 0; i < Json_List_Size(list) && !present; ++i) present = IsUser(Json_List_Child(list, i), pszUser);
    if (!present && Json_List_Add_Str(list, pszUser) != 0) return -ENOMEM;
    return Json_To_File(kUserList, s.doc);
}

int Remove_User(const char* pszUser) {
    if (!pszUser) return -1;
    ListSession s;
    if (Get_File_Lock(kUserList, kLockTimeoutMs, &s.fd) != 0) return -ENOLCK;
    json_object* list = nullptr;
    if (!LoadList(s, &list)) return -1;

    json_object* fresh = Json_Dict_Init();
    json_object* kept = Json_List_Init();
    if (!fresh || !kept || Json_Dict_Add_List(fresh, "user", kept) != 0) {
        Json_Free(fresh);
        return -ENOMEM;
    }
    for (int i = 0; i < Json_List_Size(list); ++i) {
        json_object* element = Json_List_Child(list, i);
        if (!IsUser(element, pszUser)) json_object_array_add(kept, json_object_get(element));
    }
    int rc = Json_To_File(kUserList, fresh);
    Json_Free(fresh);
    return rc;
}
