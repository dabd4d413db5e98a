// check_enable, enable, disable.
#include <cstdio>

#include "commands.h"
#include "diag.h"
#include "skyloft_lib.h"

int Cmd_Check_Enable(int argc, char** argv) {
    // Starts as false so that the line printed after a failed Check_User has a defined value; rc
    // carries the failure to the caller.
    bool bEnable = false;
    int rc = Check_User(argv[2], &bEnable);
    if (rc != 0) SKY_DIAG("Check_User error %d\n", rc);
    printf("%s\n", bEnable ? "true" : "false");
    return rc;
}

int Cmd_Enable(int argc, char** argv) { return Add_User(argv[2]); }

int Cmd_Disable(int argc, char** argv) { return Remove_User(argv[2]); }
