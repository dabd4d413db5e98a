// startall, stopall.
#include "commands.h"
#include "skyloft_lib.h"

// Returns 0 even when one user's daemon fails to start.
int Cmd_Startall(int argc, char** argv) { return Start_All(); }

int Cmd_Stopall(int argc, char** argv) { return Stop_All(); }
