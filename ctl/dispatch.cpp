/*
 * Finds the row named by argv[1] in a table expanded from the shared command list, checks its
 * argument count and returns what the row's function returns.
 */
#include <cstdio>
#include <cstring>

#include "command_table.h"
#include "commands.h"

namespace {

// A service row runs through the module's loader.
#define CTL_HANDLER_CTL(fn) fn
#define CTL_HANDLER_SERVICE(fn) Cmd_Service
#define CTL_ROW(name, argc, fn, where, usage) {name, argc, CTL_HANDLER_##where(fn)},
const Command kCommands[] = {SKYLOFT_COMMAND_TABLE(CTL_ROW)};
#undef CTL_ROW

}  // namespace

void Usage(char** argv) { printf(kUsageText, argv[0]); }

int Dispatch(int argc, char** argv) {
    if (argc <= 1) {
        Usage(argv);
        return -1;
    }
    for (const Command& c : kCommands) {
        if (strcmp(argv[1], c.pszName) != 0) continue;
        // iArgc counts argv[0] and the sub-command as well, so a row with 3 takes exactly one
        // operand; 0 accepts any number.
        if (c.iArgc != 0 && argc != c.iArgc) {
            Usage(argv);
            return -1;
        }
        return c.pfnRun(argc, argv);
    }
    return 0;
}
