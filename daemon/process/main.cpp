// dropboxd: one user's sync daemon, started by the controller under that
// user's identity with the log file's path as its only argument.
#include <cstdio>
#include <string>

#include "arguments.h"
#include "daemon_run.h"

int main(int argc, char** argv) {
    std::string log;
    if (!sky::sync::ParseArguments(argc, argv, log)) {
        fputs(sky::sync::kUsage, stderr);
        return 2;
    }
    return sky::sync::RunDaemon(log);
}
