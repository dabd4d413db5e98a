// Running the controller's sub-commands for the monitor: a fixed program,
// an argument vector (a user name only ever as one argument), no shell, a
// clean environment, bounded output and time.
#pragma once

#include <string>
#include <vector>

#include "backend.h"

namespace sky::web {

// `program` with `args` after its own name; `input` on its standard input,
// its standard output collected (at most 1 MiB), its diagnostics dropped.
// Killed with what it started after iLimitMs.
CtlRun Run_Program(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                   int iLimitMs);

}  // namespace sky::web
