// Whether and when to send a request again. Pure: the jitter comes from
// the caller's seed, so a test (or a replay) gets the same decisions.
#include <algorithm>

#include "errors.h"

namespace dbx {

namespace {

constexpr int64_t kFirstStepMs = 1000;
constexpr int64_t kLastStepMs = 5 * 60 * 1000;

// splitmix64's finaliser: every bit of the input moves every bit out.
uint64_t Mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// 1 s, 2 s, 4 s ... up to 5 min; the wait falls in the upper half of the
// step, so clients that failed together do not come back together.
int64_t Backoff(int iAttempt, uint64_t iSeed) {
    int iDoublings = std::max(iAttempt, 1) - 1;
    int64_t step = iDoublings >= 20 ? kLastStepMs : std::min(kFirstStepMs << iDoublings, kLastStepMs);
    int64_t half = step / 2;
    uint64_t r = Mix(iSeed ^ Mix(static_cast<uint64_t>(iAttempt)));
    return step - half + static_cast<int64_t>(r % static_cast<uint64_t>(half + 1));
}

}  // namespace

bool AsksForWait(const ServiceAnswer& answer) {
    return answer.kind == AnswerKind::RateLimited || answer.kind == AnswerKind::ServerError ||
           answer.kind == AnswerKind::Transport;
}

RetryDecision DecideRetry(const ServiceAnswer& answer, int iAttempt, uint64_t iSeed) {
    RetryDecision decision;
    if (!AsksForWait(answer)) return decision;
    decision.bRetry = true;
    if (answer.kind == AnswerKind::RateLimited)
        decision.iDelayMs = answer.iRetryAfterMs >= 0 ? answer.iRetryAfterMs : Backoff(iAttempt, iSeed);
    else
        decision.iDelayMs = std::max(Backoff(iAttempt, iSeed), answer.iRetryAfterMs);
    return decision;
}

}  // namespace dbx
