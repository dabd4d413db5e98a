// startall, stopall, status.
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "skyloft_lib.h"

int Cmd_Startall(int argc, char** argv) { return Start_All(); }

int Cmd_Stopall(int argc, char** argv) { return Stop_All(); }

int Cmd_Status(int argc, char** argv) {
    char* pszStatus = nullptr;
    if (GetStatus(argv[2], &pszStatus, argv[3]) != 0) return -1;
    printf("%s\n", pszStatus);
    free(pszStatus);
    return 0;
}
