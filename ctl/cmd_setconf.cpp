// setconf: prints a user's stored sync settings; writes nothing.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "commands.h"
#include "diag.h"
#include "onedrive_setting.h"
#include "plinth.h"
#include "skyloft_lib.h"
#include "user_conf.h"

namespace {

// Without a home folder there is no file to read: that counts as a failed load.
int LoadUserSettings(const char* pszUser, Onedrive_Setting& setting) {
    std::string home;
    int rc = Get_Home_String(pszUser, home);
    if (rc != 0) return rc;
    const std::string path = sky::conf::FilePath(home, sky::conf::kSettings);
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
