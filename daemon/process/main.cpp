// dropboxd: one user's sync daemon, started by the controller under that
// user's identity with the log file's path as its only argument.
#include <malloc.h>

#include <cstdio>
#include <string>

#include "arguments.h"
#include "daemon_run.h"

int main(int argc, char** argv) {
    // Each thread that allocates would get an arena of its own, kept at its
    // high-water mark: fifty users' daemons on one NAS share its memory.
    mallopt(M_ARENA_MAX, 2);
    std::string log;
    if (!sky::sync::ParseArguments(argc, argv, log)) {
        fputs(sky::sync::kUsage, stderr);
        return 2;
    }
    return sky::sync::RunDaemon(log);
}
