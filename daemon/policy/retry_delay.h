// How long the engine waits before it tries again after a failure: the
// client's retry rule (dropbox/errors.h) applied to the results the
// engine's operations give, so that no failure makes a tight loop.
#pragma once

#include <cstdint>

namespace dbx {
struct ServiceAnswer;
}

namespace sky::sync {

// Milliseconds before trying again after the `attempt`-th pass in a row
// that ended with `rc` (a client result: -11 try later, -1 no answer,
// -126 the token, anything else a refusal or a local failure).
int64_t RetryDelayMs(int rc, int attempt);
// The same, when the service's last answer that asked for a wait is known
// (null: none): its Retry-After, or the back-off of its kind, jittered by
// `seed`; never less than a second.
int64_t RetryDelayMs(int rc, int attempt, const dbx::ServiceAnswer* answer, uint64_t seed);

}  // namespace sky::sync
