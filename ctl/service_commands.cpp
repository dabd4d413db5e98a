// The service sub-commands, dispatched inside the module. The controller's
// table has already checked the argument counts.
#include <cstring>

#include "service.h"
#include "skyloft_lib.h"

namespace {

int RunLogin(int argc, char** argv) { return Login(argv[2], argv[3]); }

struct ServiceCommand {
    const char* pszName;
    int (*pfnRun)(int argc, char** argv);
};

const ServiceCommand kServiceCommands[] = {
    {"login", RunLogin},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int Skyloft_Service_Command(int argc, char** argv) {
    for (const ServiceCommand& c : kServiceCommands)
        if (strcmp(argv[1], c.pszName) == 0) return c.pfnRun(argc, argv);
    return 0;
}
