/*
 * Prints the address from Authorize_Url on one line and reports success.
 */
#include <cstdio>

#include "commands.h"
#include "oauth_settings.h"

int Cmd_Loginurl(int argc, char** argv) {
    printf("%s\n", Authorize_Url().c_str());
    return 0;
}
