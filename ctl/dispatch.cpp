#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

// Compared in this order; the first equal name wins.
const Command kCommands[] = {
    {"check_enable", 3, Cmd_Check_Enable},
    {"enable", 3, Cmd_Enable},
    {"disable", 3, Cmd_Disable},
    {"startall", 0, Cmd_Startall},
    {"login", 4, Cmd_Service},
    {"loginurl", 0, Cmd_Loginurl},
    {"status", 4, Cmd_Status},
    {"userinfo", 3, Cmd_Service},
    {"stopall", 0, Cmd_Stopall},
    {"setconf", 3, Cmd_Setconf},
    {"disable_access_token", 3, Cmd_Service},
    // Not in the usage text, like login and setconf.
    {"logout", 3, Cmd_Service},
};

}  // namespace

void Usage(char** argv) {
    const char* self = argv[0];
    printf("Usage:\n");
    printf("\t%s startall|stopall\n", self);
    printf("\t%s loginurl\n", self);
    printf("\t%s check_enable user\n", self);
    printf("\t%s enable|disable user\n", self);
    printf("\t%s userinfo user\n", self);
    printf("\t%s status user\n", self);
    printf("\t%s disable_access_token access_token\n", self);
}

int Dispatch(int argc, char** argv) {
    if (argc <= 1) {
        Usage(argv);
        return -1;
    }
    for (const Command& c : kCommands) {
        if (strcmp(argv[1], c.pszName) != 0) continue;
        if (c.iArgc != 0 && argc != c.iArgc) {
            Usage(argv);
            return -1;
        }
        return c.pfnRun(argc, argv);
    }
    return 0;
}
