// status: one action word to a user's daemon, its answer printed.
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "skyloft_lib.h"

int Cmd_Status(int argc, char** argv) {
    char* pszStatus = nullptr;
    if (GetStatus(argv[2], &pszStatus, argv[3]) != 0) return -1;
    printf("%s\n", pszStatus);
    free(pszStatus);
    return 0;
}
