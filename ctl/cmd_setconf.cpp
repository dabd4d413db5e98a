// setconf: prints a user's stored sync settings; writes nothing.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "commands.h"
#include "diag.h"
#include "dropbox_def.h"
#include "onedrive_setting.h"
#include "plinth.h"
#include "skyloft_lib.h"

namespace {

struct FreeDeleter {
    void operator()(char* p) const { free(p); }
};

// Without a home folder there is no file to read: that counts as a failed load.
int LoadUserSettings(const char* pszUser, Onedrive_Setting& setting) {
    char* pszHome = nullptr;
    int rc = Get_Home_By_User(pszUser, &pszHome);
    std::unique_ptr<char, FreeDeleter> home(pszHome);
    if (rc != 0 || !home) return rc != 0 ? rc : -1;
    const std::string path = std::string(home.get()) + "/" SKYLOFT_CONF_DIR_NAME "/setting.json";
    return setting.Load(path.c_str());
}

}  // namespace

int Cmd_Setconf(int argc, char** argv) {
    Onedrive_Setting setting;
    if (LoadUserSettings(argv[2], setting) != 0) SKY_DIAG("Load error\n");
    json_object* pDoc = nullptr;
    int rc = setting.GetJson(&pDoc);
    if (rc != 0) SKY_DIAG("Get Json error\n");
    if (pDoc) fputs(Json_To_String(pDoc), stdout);
    Json_Free(pDoc);
    return rc;
}
