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

int64_t RetryDelayMs(int rc, int iAttempt) {
    if (rc == dbx::kTokenRefused) return kTokenDelayMs;
    // The service's faults (-11) and lost answers (-1) take the rule's
    // back-off; refusals and local failures are given the same one rather
    // than none: a later change, or the user, may cure them, and the
    // back-off keeps them from making a loop.
    const int iSent = std::max(1, iAttempt);
    dbx::RetryDecision d = dbx::DecideRetry(dbx::TransportFailure("failed"), iSent, static_cast<uint64_t>(iSent));
    return std::max<int64_t>(d.iDelayMs, 1000);
}

int64_t RetryDelayMs(int rc, int iAttempt, const dbx::ServiceAnswer* answer, uint64_t iSeed) {
    if (rc == dbx::kTokenRefused || !answer) return RetryDelayMs(rc, iAttempt);
    const dbx::RetryDecision d = dbx::DecideRetry(*answer, std::max(1, iAttempt), iSeed);
    if (!d.bRetry) return RetryDelayMs(rc, iAttempt);
    return std::max<int64_t>(d.iDelayMs, 1000);
}

}  // namespace sky::sync
