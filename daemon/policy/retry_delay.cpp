#include "retry_delay.h"

#include <algorithm>

#include "errors.h"

namespace sky::sync {

namespace {

// A token the service refuses is not cured by asking again soon: the
// engine renews it, or waits for the user's next login, before anything
// else is sent; whatever still meets a refusal waits this long.
const int64_t kTokenDelayMs = 5 * 60 * 1000;

}  // namespace

int64_t RetryDelayMs(int rc, int attempt) {
    if (rc == dbx::kTokenRefused) return kTokenDelayMs;
    // The service's faults (-11) and lost answers (-1) take the rule's
    // back-off; refusals and local failures are given the same one rather
    // than none: a later change, or the user, may cure them, and the
    // back-off keeps them from making a loop.
    const int sent = std::max(1, attempt);
    dbx::RetryDecision d = dbx::DecideRetry(dbx::TransportFailure("failed"), sent, static_cast<uint64_t>(sent));
    return std::max<int64_t>(d.iDelayMs, 1000);
}

int64_t RetryDelayMs(int rc, int attempt, const dbx::ServiceAnswer* answer, uint64_t seed) {
    if (rc == dbx::kTokenRefused || !answer) return RetryDelayMs(rc, attempt);
    const dbx::RetryDecision d = dbx::DecideRetry(*answer, std::max(1, attempt), seed);
    if (!d.bRetry) return RetryDelayMs(rc, attempt);
    return std::max<int64_t>(d.iDelayMs, 1000);
}

}  // namespace sky::sync
