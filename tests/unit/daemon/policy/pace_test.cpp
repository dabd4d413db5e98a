// The pace of the daemon's requests after each answer, the engine's retry
// after a pass that failed, and the bookkeeping of a full side: pure
// functions of the answers and the times they are given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors.h"
#include "retry_delay.h"
#include "space_state.h"
#include "throttle.h"

using namespace sky::sync;
using dbx::AnswerKind;

namespace {

// The default of -1 stands for an answer without Retry-After. Zero is a different case, a
// Retry-After that was given, and PassRetryFollowsTheServicesAnswer uses it as such.
dbx::ServiceAnswer Answer(AnswerKind kind, int64_t retry_after_ms = -1, const std::string& reason = "") {
    dbx::ServiceAnswer a;
    a.kind = kind;
    a.iRetryAfterMs = retry_after_ms;
    a.error.str_reason = reason;
    return a;
}

// Equal bounds demand an exact time; unequal ones leave room for a back-off that may fall anywhere
// in a range.
struct Step {
    const char* what;
    dbx::ServiceAnswer answer;
    int64_t at;             // when it came (ms)
    int64_t least_resume;   // nothing sent before this, at least ...
    int64_t most_resume;    // ... and no later than this
    int64_t serial_until;   // writes one at a time until (0: not)
};

// The state is carried from one step to the next, so a step's expectation depends on those before
// it and the order of a story matters.
void Replay(const std::vector<Step>& steps) {
    PaceState s;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        s = PaceAfter(s, step.answer, step.at, 11);
        EXPECT_GE(s.resume_at, step.least_resume);
        EXPECT_LE(s.resume_at, step.most_resume);
        EXPECT_EQ(s.serial_until, step.serial_until);
    }
}

}  // namespace

// The wait only ever moves later here: 1000 + 2000 gives 3000, the shorter one would end at 1200 +
// 500 = 1700 and is ignored, and 2900 + 1000 = 3900 replaces it.
TEST(Pace, RateLimitsHoldEverythingForTheirRetryAfter) {
    Replay({
        {"a rate limit of 2 s", Answer(AnswerKind::RateLimited, 2000, "too_many_requests"), 1000, 3000, 3000, 0},
        {"a shorter one meanwhile keeps the longer wait", Answer(AnswerKind::RateLimited, 500), 1200, 3000, 3000, 0},
        {"a success changes no wait", Answer(AnswerKind::Ok), 1300, 3000, 3000, 0},
        {"a later one moves it", Answer(AnswerKind::RateLimited, 1000), 2900, 3900, 3900, 0},
        {"without Retry-After: a back-off of a second or more", Answer(AnswerKind::RateLimited), 5000, 6000, 7000,
         0},
    });
}

// Server and transport faults share one count. The third, at 3000, adds 2000 to 4000 and so ends
// between 5000 and 7000. The route error resets the count but leaves resume_at alone, so the next
// fault waits just 1000 from 9000.
TEST(Pace, FaultsInARowBackOffLongerAndASuccessStartsAgain) {
    Replay({
        {"first 5xx: 1 s", Answer(AnswerKind::ServerError), 0, 1000, 1000, 0},
        {"second: 1-2 s", Answer(AnswerKind::Transport), 1000, 2000, 3000, 0},
        {"third: 2-4 s", Answer(AnswerKind::ServerError), 3000, 5000, 7000, 0},
        {"a route's own error is an answer: the count starts again", Answer(AnswerKind::RouteError), 8000, 5000,
         7000, 0},
        {"a fault after it waits a second again", Answer(AnswerKind::ServerError), 9000, 10000, 10000, 0},
        {"a 5xx with Retry-After waits at least that", Answer(AnswerKind::ServerError, 30000), 11000, 41000, 41000,
         0},
    });
}

// Both kinds are RateLimited; the reason text alone decides whether writes are serialised. The
// period runs from the latest contention, so the one at 10000 ends at 10000 + kSerialWritesMs.
TEST(Pace, FolderContentionPutsWritesInLine) {
    Replay({
        {"contention", Answer(AnswerKind::RateLimited, 1000, "too_many_write_operations"), 0, 1000, 1000,
         kSerialWritesMs},
        {"a plain rate limit leaves the line as it was", Answer(AnswerKind::RateLimited, 1000), 5000, 6000, 6000,
         kSerialWritesMs},
        {"contention again lengthens it", Answer(AnswerKind::RateLimited, 1000, "too_many_write_operations"), 10000,
         11000, 11000, 10000 + kSerialWritesMs},
    });
}

TEST(Pace, WriteRoutesAreThoseThatChangeTheNamespace) {
    for (const char* route : {"/2/files/upload_session/finish", "/2/files/create_folder", "/2/files/delete",
                              "/2/files/move_v2", "/2/files/upload"})
        EXPECT_TRUE(IsWriteRoute(route)) << route;
    // Starting or appending to an upload session is no write, only finishing it is. The route with
    // the trailing x shows that a matching beginning is not enough.
    for (const char* route : {"/2/files/upload_session/start", "/2/files/upload_session/append", "/2/files/download",
                              "/2/files/list_folder", "/2/users/get_space_usage", "/2/files/upload_session/finishx"})
        EXPECT_FALSE(IsWriteRoute(route)) << route;
}

// The engine's pass retry: the service's answer decides when it says
// anything; otherwise (and for the token) the result's own back-off.
TEST(Pace, PassRetryFollowsTheServicesAnswer) {
    const dbx::ServiceAnswer limited = Answer(AnswerKind::RateLimited, 7000);
    const dbx::ServiceAnswer zero = Answer(AnswerKind::RateLimited, 0);
    const dbx::ServiceAnswer fault = Answer(AnswerKind::ServerError);
    const dbx::ServiceAnswer refused = Answer(AnswerKind::RouteError);
    const struct {
        const char* what;
        // The result code can overrule the answer: -126 keeps its own delay even with a 7000 ms
        // Retry-After at hand. A route error gives no delay of its own, so the two-argument
        // RetryDelayMs supplies the expected value.
        int rc;
        int attempt;
        // Null when no answer is known, which is different from an answer that says nothing about
        // waiting.
        const dbx::ServiceAnswer* answer;
        int64_t least, most;
    } rows[] = {
        {"Retry-After", -11, 1, &limited, 7000, 7000},
        {"Retry-After whatever the attempt", -11, 9, &limited, 7000, 7000},
        {"a zero Retry-After still waits a second", -11, 1, &zero, 1000, 1000},
        {"a fault's back-off grows", -11, 4, &fault, 4000, 8000},
        {"a refusal: the result's back-off", -22, 3, &refused, RetryDelayMs(-22, 3), RetryDelayMs(-22, 3)},
        {"no answer known", -1, 2, nullptr, RetryDelayMs(-1, 2), RetryDelayMs(-1, 2)},
        {"the token waits for the user", -126, 1, &limited, RetryDelayMs(-126, 1), RetryDelayMs(-126, 1)},
    };
    for (const auto& row : rows) {
        const int64_t ms = RetryDelayMs(row.rc, row.attempt, row.answer, 5);
        EXPECT_GE(ms, row.least) << row.what;
        EXPECT_LE(ms, row.most) << row.what;
    }
}

// The remote and the local side keep separate clocks. The order of calls matters throughout,
// because a Due call that returns true also starts the next period.
TEST(Space, AFullSideIsLookedAtAgainOnItsOwnClock) {
    SpaceState s;
    EXPECT_EQ(s.Resting(), SyncState::Idle);
    EXPECT_EQ(s.NextAt(), 0);

    EXPECT_TRUE(s.RemoteFull(1000));
    // The repeated report returns false but still restarts the clock, so the deadlines below count
    // from 2000 and not from 1000.
    EXPECT_FALSE(s.RemoteFull(2000)) << "full already";
    EXPECT_EQ(s.Resting(), SyncState::RemoteNoSpace);
    EXPECT_FALSE(s.RemoteCheckDue(2000 + kRemoteSpaceCheckMs - 1));
    EXPECT_TRUE(s.RemoteCheckDue(2000 + kRemoteSpaceCheckMs));
    EXPECT_FALSE(s.RemoteCheckDue(2000 + kRemoteSpaceCheckMs)) << "once per period";
    // The retry has a clock apart from the check: the check just taken does not postpone it.
    EXPECT_FALSE(s.RemoteRetryDue(2000 + kSpaceRetryMs - 1));
    EXPECT_TRUE(s.RemoteRetryDue(2000 + kSpaceRetryMs));

    EXPECT_TRUE(s.LocalFull(5000, 3000));
    // A smaller need does not lower the recorded one, which stays at 5000, so space for 2000 alone
    // is not taken as enough.
    EXPECT_FALSE(s.LocalFull(2000, 3000));
    EXPECT_EQ(s.local_need(), 5000) << "the largest that did not fit";
    EXPECT_EQ(s.Resting(), SyncState::LocalNoSpec) << "the disk first: nothing lands";
    EXPECT_EQ(s.NextAt(), 3000 + kLocalSpaceLookMs);
    EXPECT_TRUE(s.LocalLookDue(3000 + kLocalSpaceLookMs));
    EXPECT_FALSE(s.LocalLookDue(3000 + kLocalSpaceLookMs + 1));

    s.ClearLocal();
    EXPECT_EQ(s.Resting(), SyncState::RemoteNoSpace);
    // With the local side cleared, no time is late enough to make a look due, while the remote
    // side stays full until it is cleared itself.
    EXPECT_FALSE(s.LocalLookDue(1LL << 40)) << "nothing to look at";
    s.ClearRemote();
    EXPECT_EQ(s.Resting(), SyncState::Idle);
    EXPECT_EQ(s.NextAt(), 0);
}
