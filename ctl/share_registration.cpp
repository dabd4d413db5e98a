// Which share holds each user's sync folder (etc/reg_share.json), and the
// complete list told to the platform.
#include <json-c/json.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_config.h"
#include "diag.h"
#include "plinth.h"
#include "skyloft_lib.h"
#include "sys_result.h"

namespace {

const char kRegShare[] = SKYLOFT_REGSHARE_PATH;

// Owns everything one registration change acquires, so each early return cleans up. The lock is
// released last, which keeps reading, telling the platform and replacing the file one step for
// other holders of the lock.
struct Session {
    int fd = -1;
    json_object* doc = nullptr;
    char* pszReal = nullptr;
    char* pszTemp = nullptr;
    ~Session() {
        free(pszReal);
        free(pszTemp);
        Json_Free(doc);
        Release_File_Lock(fd);
    }
};

// A missing file starts as an empty object; a broken one is not replaced.
json_object* LoadRegistrations() {
    // Only ENOENT counts as missing; after another access() error the file is still loaded, and a
    // failed load ends the call rather than starting an empty list.
    if (access(kRegShare, F_OK) != 0 && errno == ENOENT) return Json_Dict_Init();
    json_object* doc = Json_From_File(kRegShare);
    if (doc && !json_object_is_type(doc, json_type_object)) {
        Json_Free(doc);
        return nullptr;
    }
    return doc;
}

// "Home" first, then every registered share in the file's member order.
int TellPlatform(json_object* doc) {
    // The pointers lead into doc's own strings, so doc must stay unchanged until
    // Set_Share_Register returns. Duplicates are kept: two users both on "Photos" give Home,
    // Photos, Photos and a count of 3.
    std::vector<const char*> names{"Home"};
    json_object_object_foreach(doc, key, value) {
        (void)key;
        const char* share = Json_Get_String(value);
        if (share) names.push_back(share);
    }
    char szTag[4096];
    snprintf(szTag, sizeof szTag, "%s%s", "app#", SKYLOFT_APP_NAME);
    return Set_Share_Register(szTag, static_cast<int>(names.size()), names.data());
}

}  // namespace

int RegisterShareFolder(const char* pszUser, const char* pszPath) {
    if (!pszUser) {
        SKY_DIAG("EINVAL\n");
        return -EINVAL;
    }
    Session s;
    int rc = Get_File_Lock(kRegShare, 15000, &s.fd);
    if (rc != 0) {
        SKY_DIAG("Get_File_Lock %d\n", rc);
        SKY_DIAG("Get_File_Lock getuid %d\n", static_cast<int>(geteuid()));
        return -ENOLCK;
    }
    s.doc = LoadRegistrations();
    if (!s.doc) {
        SKY_DIAG("Json_From_File %s\n", kRegShare);
        return -ENOMEM;
    }
    if (pszPath) {
        char szShare[4096];
        rc = Get_Share_Name_From_Path(0, pszPath, sizeof szShare, szShare);
        if (rc < 0) {
            SKY_DIAG("Get_Share_Name_From_Path error %s\n", pszPath);
            return rc;
        }
        SKY_DIAG("Get_Share_Name_From_Path  %s\n", szShare);
        json_object* old = nullptr;
        // The same share is already recorded, so neither the platform nor the file is touched.
        if (json_object_object_get_ex(s.doc, pszUser, &old) && Json_Get_String(old) &&
            strcmp(Json_Get_String(old), szShare) == 0)
            return 0;
        // Replaces an existing entry and drops the old value, so `old` must not be used after
        // this. The document takes over the new string.
        json_object_object_add(s.doc, pszUser, json_object_new_string(szShare));
    } else {
        // Removing an absent user is harmless; the list is still sent and the file rewritten.
        json_object_object_del(s.doc, pszUser);
    }
    // The platform comes before the file: if it refuses, the file keeps the old entry, and a
    // repeated call does not take the early return above.
    rc = TellPlatform(s.doc);
    if (rc != 0) {
        SKY_DIAG("Set_Share_Register\n");
        return rc;
    }
    rc = Prepare_Update_Paths(kRegShare, &s.pszReal, &s.pszTemp);
    if (rc != 0) {
        SKY_DIAG("Prepare_Update_Paths\n");
        return rc;
    }
    // The new list goes to a temporary file first, then rename() swaps it in whole, so a reader
    // finds either the old list or the new one. Each failure removes the temporary file.
    rc = json_object_to_file(s.pszTemp, s.doc);
    if (rc != 0) {
        SKY_DIAG("json_object_to_file\n");
        unlink(s.pszTemp);
        return rc;
    }
    if (rename(s.pszTemp, kRegShare) != 0) {
        rc = sky::ErrnoResult();
        SKY_DIAG("rename\n");
        unlink(s.pszTemp);
        return rc;
    }
    return 0;
}
