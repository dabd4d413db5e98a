/*
 * Takes the log path from argv[1], leaving `log` untouched whenever the command line is refused.
 */
#include "arguments.h"

namespace sky::sync {

const char kUsage[] = "usage: dropboxd LOGFILE\n";

bool ParseArguments(int argc, const char* const* argv, std::string& log) {
    if (argc != 2 || !argv[1] || argv[1][0] == '\0' || argv[1][0] == '-') return false;
    log = argv[1];
    return true;
}

}  // namespace sky::sync
