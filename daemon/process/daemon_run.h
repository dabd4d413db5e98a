// The daemon's life: whom it works for, its log, the one-per-user rule, the
// engine and the status socket, then the signals until asked to stop.
#pragma once

#include <string>

namespace sky::sync {

// 0 after a stop on SIGTERM (or SIGINT); 1 when the daemon cannot start,
// another one already runs for the user, or the engine gave up.
int RunDaemon(const std::string& logPath);

}  // namespace sky::sync
