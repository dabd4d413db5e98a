// Runs a service sub-command from the module beside the executable. The
// module is found through /proc/self/exe, never through the environment.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "commands.h"
#include "diag.h"
#include "service.h"

namespace {

std::string ModulePath() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    std::string dir(self, static_cast<size_t>(n));
    return dir.substr(0, dir.rfind('/') + 1) + SKYLOFT_SERVICE_MODULE;
}

}  // namespace

int Cmd_Service(int argc, char** argv) {
    const std::string path = ModulePath();
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        SKY_DIAG("dlopen %s\n", dlerror());
        return -1;
    }
    auto run = reinterpret_cast<Skyloft_Service_Fn>(dlsym(module, SKYLOFT_SERVICE_SYMBOL));
    if (!run) {
        SKY_DIAG("dlsym %s\n", dlerror());
        dlclose(module);
        return -1;
    }
    int rc = run(argc, argv);
    // The module stays loaded: it may have registered exit handlers.
    return rc;
}
