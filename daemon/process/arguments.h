// The daemon's command line: exactly one argument, the log file's path.
#pragma once

#include <string>

namespace sky::sync {

extern const char kUsage[];

// False for anything but one non-empty path that does not look like an
// option; `log` is set when true.
bool ParseArguments(int argc, const char* const* argv, std::string& log);

}  // namespace sky::sync
