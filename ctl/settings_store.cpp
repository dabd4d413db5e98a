// Writing a user's settings back to setting.json in the configuration
// folder, under the per-user settings lock.
#include <fcntl.h>
#include <json-c/json.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "diag.h"
#include "onedrive_setting.h"
#include "plinth.h"
#include "skyloft_lib.h"
#include "user_conf.h"
#include "user_files.h"

namespace {

struct LockGuard {
    int fd = -1;
    ~LockGuard() { Release_File_Lock(fd); }
};

struct JsonGuard {
    json_object* p = nullptr;
    ~JsonGuard() { Json_Free(p); }
};

// Written through the opened configuration folder, never through a link.
int WriteSettings(const char* pszUser, const char* pszHome, json_object* doc, mode_t iMode, bool* pbKnownUser) {
    sky::UniqueFd home(open(pszHome, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!home.valid()) return sky::ErrnoResult();
    sky::UniqueFd conf(openat(home.get(), sky::conf::kDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!conf.valid()) return sky::ErrnoResult();
    uid_t uid = 0;
    gid_t gid = 0;
    *pbKnownUser = Plinth_Get_User_Ids(pszUser, &uid, &gid) == 0;
    const char* text = json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PRETTY);
    return Write_User_File(conf.get(), sky::conf::kSettings, text, uid, gid, *pbKnownUser, iMode);
}

int WriteLocked(Onedrive_Setting* pSetting, const char* pszUser, const char* pszHome, mode_t iMode) {
    char szLock[255];
    snprintf(szLock, sizeof szLock, "%s", sky::conf::SettingsLockName(pszUser).c_str());
    LockGuard lock;
    if (Get_File_Lock(szLock, 15000, &lock.fd) != 0) {
        SKY_DIAG("Get lock timeout\n");
        return -ENOLCK;
    }
    JsonGuard doc;
    if (pSetting->GetJson(&doc.p) != 0 || !doc.p) {
        SKY_DIAG("Get Json error\n");
        return -ENOLCK;
    }
    bool bKnownUser = false;
    int rc = WriteSettings(pszUser, pszHome, doc.p, iMode, &bKnownUser);
    if (rc != 0) {
        SKY_DIAG("Save Json error %s\n", strerror(-rc));
        return rc;
    }
    return bKnownUser ? 0 : -1;
}

}  // namespace

int SaveConf(Onedrive_Setting* pSetting, const char* pszUser, const char* pszHome) {
    if (!pszUser || !pszHome) return -EINVAL;
    std::unique_ptr<Onedrive_Setting> defaults;
    if (!pSetting) {
        defaults = std::make_unique<Onedrive_Setting>();
        defaults->SetDefault(pszUser);
        pSetting = defaults.get();
    }
    return WriteLocked(pSetting, pszUser, pszHome, 0644);
}

int Write_User_Settings(Onedrive_Setting* pSetting, const char* pszUser, const char* pszHome) {
    if (!pSetting || !pszUser || !pszHome) return -EINVAL;
    return WriteLocked(pSetting, pszUser, pszHome, 0600);
}
