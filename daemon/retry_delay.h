// How long the engine waits before it tries again after a failure: the
// client's retry rule (dropbox/errors.h) applied to the results the
// engine's operations give, so that no failure makes a tight loop.
#pragma once

#include <cstdint>

namespace sky::sync {

// Milliseconds before trying again after the `iAttempt`-th pass in a row
// that ended with `rc` (a client result: -11 try later, -1 no answer,
// -126 the token, anything else a refusal or a local failure).
int64_t RetryDelayMs(int rc, int iAttempt);

}  // namespace sky::sync
