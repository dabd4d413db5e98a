// The classifier over tables of answers (status, Retry-After, body), and
// the retry rule over kinds and attempts. Each failing row names its input.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <string>

#include "errors.h"

namespace {

using dbx::AnswerKind;
using dbx::ClassifyAnswer;
using dbx::ServiceAnswer;

// Feeds ClassifyAnswer with a status, a Retry-After header and a body, and checks the kind, tag
// path, wait and error details it derives from them. The retry tests skip the classifier: they
// build a ServiceAnswer by hand, pass it to DecideRetry with an attempt number and a seed, and
// compare the wait with bounds computed here. No request is made, so each result depends on the
// arguments alone. Kinds are compared by name to make failures readable.
std::string Input(long status, const std::string& retry_after, const std::string& body) {
    // A body is cut to 200 bytes to keep the trace of a failing row short.
    return "status " + std::to_string(status) + ", Retry-After \"" + retry_after + "\", body " + body.substr(0, 200);
}

// ---- kinds and tag paths ---------------------------------------------------

struct KindRow {
    long status;
    const char* retry_after;
    std::string body;
    AnswerKind kind;
    const char* tag_path;
};

// A 401 whose error is exactly this text counts as expired although it carries no tag. With other
// characters in front of it, as in a row of TokenMissingOrExpired, it does not.
const char kExpiredText[] = "The given OAuth 2 access token doesn't exist or has expired.";

std::vector<KindRow> KindRows() {
    return {
        {200, "", R"({".tag":"file","name":"a","path_lower":"/a"})", AnswerKind::Ok, ""},
        {206, "", "partial bytes", AnswerKind::Ok, ""},
        {200, "", "null", AnswerKind::Ok, ""},
        // The document is read whatever the status says.
        {200, "", R"({"error":{".tag":"path","path":{".tag":"not_found"}}})", AnswerKind::Ok, "path/not_found"},
        {400, "", "Error in call to API function \"files/list_folder\": unknown field \"x\"", AnswerKind::BadRequest,
         ""},
        {401, "", R"({"error_summary":"expired_access_token/..","error":{".tag":"expired_access_token"}})",
         AnswerKind::AuthExpired, "expired_access_token"},
        {401, "", std::string(R"({"error":")") + kExpiredText + "\"}", AnswerKind::AuthExpired, ""},
        {401, "", R"({"error_summary":"invalid_access_token/..","error":{".tag":"invalid_access_token"}})",
         AnswerKind::AuthInvalid, "invalid_access_token"},
        {401, "", R"({"error":{".tag":"missing_scope","missing_scope":{".tag":"files.content.write"}}})",
         AnswerKind::AuthInvalid, "missing_scope/files.content.write"},
        {401, "", R"({"error":{".tag":"user_suspended"}})", AnswerKind::AuthInvalid, "user_suspended"},
        {401, "", "Unauthorized", AnswerKind::AuthInvalid, ""},
        {409, "", R"({"error_summary":"path/not_found/..","error":{".tag":"path","path":{".tag":"not_found"}}})",
         AnswerKind::RouteError, "path/not_found"},
        {409, "",
         R"({"error":{".tag":"path","path":{".tag":"conflict","conflict":{".tag":"file"}}}})",
         AnswerKind::RouteError, "path/conflict/file"},
        {409, "", R"({"error_summary":"reset/..","error":{".tag":"reset"}})", AnswerKind::RouteError, "reset"},
        {409, "", R"({"error":{".tag":"incorrect_offset","correct_offset":700}})", AnswerKind::RouteError,
         "incorrect_offset"},
        {409, "",
         R"({"error":{".tag":"lookup_failed","lookup_failed":{".tag":"incorrect_offset","correct_offset":9}}})",
         AnswerKind::RouteError, "lookup_failed/incorrect_offset"},
        {409, "", R"({"error":{".tag":"path","path":{".tag":"insufficient_space"}}})", AnswerKind::RouteError,
         "path/insufficient_space"},
        // A tag whose member holds no object ends the path there.
        {409, "", R"({"error":{".tag":"path","path":"not_found"}})", AnswerKind::RouteError, "path"},
        {409, "", "conflict", AnswerKind::RouteError, ""},
        {429, "3", R"({"error":{"reason":{".tag":"too_many_requests"},"retry_after":3}})", AnswerKind::RateLimited,
         ""},
        {429, "1", "Too Many Requests", AnswerKind::RateLimited, ""},
        {500, "", "Internal Server Error", AnswerKind::ServerError, ""},
        {502, "", "<html>Bad Gateway</html>", AnswerKind::ServerError, ""},
        {503, "30", "", AnswerKind::ServerError, ""},
        {599, "", "", AnswerKind::ServerError, ""},
        // Other statuses are never worth sending again: a route error when
        // they carry an error document, a bad request otherwise.
        {403, "", R"({"error":{".tag":"no_permission"}})", AnswerKind::RouteError, "no_permission"},
        {404, "", "Not Found", AnswerKind::BadRequest, ""},
        {416, "", "", AnswerKind::BadRequest, ""},
        {302, "", "", AnswerKind::BadRequest, ""},
        {600, "", "", AnswerKind::BadRequest, ""},
        {0, "", "", AnswerKind::Transport, ""},
        {-1, "", "", AnswerKind::Transport, ""},
    };
}

TEST(Classify, KindAndTagPathOfEachAnswer) {
    for (const KindRow& row : KindRows()) {
        SCOPED_TRACE(Input(row.status, row.retry_after, row.body));
        ServiceAnswer got = ClassifyAnswer(row.status, row.retry_after, row.body);
        EXPECT_STREQ(dbx::AnswerKindName(got.kind), dbx::AnswerKindName(row.kind));
        EXPECT_EQ(got.error.str_tag_path, row.tag_path);
        // Statuses of zero and below are reported as 0, so the row with -1 expects 0 as well.
        EXPECT_EQ(got.iStatus, row.status > 0 ? row.status : 0);
    }
}

TEST(Classify, PlainBodiesAreKeptShort) {
    const std::string message = "Error in call to API function \"files/get_metadata\": missing field \"path\"";
    ServiceAnswer bad = ClassifyAnswer(400, "", message);
    // A message below the limit is kept whole and unchanged.
    EXPECT_EQ(bad.str_plain, message);
    EXPECT_FALSE(bad.error.bPresent);
    ServiceAnswer huge = ClassifyAnswer(502, "", std::string(100000, 'x'));
    // Of the 100000 bytes only 4096 are kept, so an error page cannot swell the answer or the
    // messages made from it.
    EXPECT_EQ(huge.str_plain.size(), 4096u);
    // A JSON body is a document, not a message.
    EXPECT_EQ(ClassifyAnswer(409, "", R"({"error":{".tag":"reset"}})").str_plain, "");
    // A failed transfer has no status to classify; its message goes into the same plain text field
    // that a non-JSON body uses.
    ServiceAnswer cut = dbx::TransportFailure("Couldn't connect to server");
    EXPECT_STREQ(dbx::AnswerKindName(cut.kind), "no answer");
    EXPECT_EQ(cut.iStatus, 0);
    EXPECT_EQ(cut.str_plain, "Couldn't connect to server");
}

// ---- Retry-After -----------------------------------------------------------

struct WaitRow {
    const char* retry_after;
    std::string body;
    // The expected wait in milliseconds, -1 when neither the header nor the document gives a
    // usable one.
    int64_t ms;
};

// Blanks and a carriage return around the header's digits are dropped, so " 7\r" gives 7000, while
// "3 4", "-5" and "1.5" are not plain digits and give no wait. Zero is a valid wait and differs
// from -1. The cap is 86400 seconds: 86401 gives 86400000, and so does a number too long for 64
// bits, which must not wrap around.
const WaitRow kWaitRows[] = {
    {"30", "", 30000},
    {" 7\r", "", 7000},
    {"0", "", 0},
    {"", R"({"error":{"reason":{".tag":"too_many_requests"},"retry_after":300}})", 300000},
    {"5", R"({"error":{"retry_after":300}})", 5000},  // the header first
    // Only the delta-seconds form is read; a date falls back on the body.
    {"Wed, 21 Oct 2015 07:28:00 GMT", R"({"error":{"retry_after":12}})", 12000},
    {"abc", "", -1},
    {"\r", R"({"error":{"retry_after":4}})", 4000},
    {" \t", "", -1},
    {"3 4", "", -1},
    {"-5", "", -1},
    {"1.5", "", -1},
    {"", R"({"error":{"retry_after":-3}})", -1},
    {"", R"({"error":{"retry_after":"12"}})", -1},
    {"", R"({"retry_after":12})", -1},  // only the error's own member counts
    {"", "Too Many Requests", -1},
    // At most a day.
    {"99999999999999999999", "", 86400000},
    {"86401", "", 86400000},
    {"", R"({"error":{"retry_after":1000000000}})", 86400000},
};

TEST(Classify, RetryAfterFromHeaderOrDocument) {
    for (const WaitRow& row : kWaitRows) {
        // The status stays at 429 for all rows, since only the source of the wait varies.
        SCOPED_TRACE(Input(429, row.retry_after, row.body));
        EXPECT_EQ(ClassifyAnswer(429, row.retry_after, row.body).iRetryAfterMs, row.ms);
    }
}

TEST(Classify, RateLimitReason) {
    // The reason comes from the tag inside the error's reason member. A reason given as a bare
    // string, or a body that is no JSON, leaves it empty.
    const struct {
        std::string body;
        const char* reason;
    } rows[] = {
        {R"({"error_summary":"too_many_requests/..","error":{"reason":{".tag":"too_many_requests"},"retry_after":1}})",
         "too_many_requests"},
        {R"({"error":{"reason":{".tag":"too_many_write_operations"},"retry_after":1}})", "too_many_write_operations"},
        {R"({"error":{"reason":"too_many_requests"}})", ""},
        {"Too Many Requests", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        EXPECT_EQ(ClassifyAnswer(429, "", row.body).error.str_reason, row.reason);
    }
}

// ---- the error document's details ---------------------------------------

struct DetailRow {
    std::string body;
    // True when the document has an error member at all, even one that is null; a summary alone,
    // or an array around the object, does not count.
    bool present;
    const char* text;  // the "error" member as text
    const char* summary;  // nullptr: none
    // Tells a real offset of 0 from none, as the offset is 0 in both cases.
    bool has_offset;
    int64_t offset;
    // Names the tagged part that held the offset. It is empty when the error itself holds it, and
    // "lookup_failed" in the row where the offset 9 sits one level down.
    const char* offset_part;
};

// Besides the usual documents, the rows cover an error that is a string, a number, null or an
// empty object, and a summary that is no string and so is treated as missing.
std::vector<DetailRow> DetailRows() {
    return {
        {R"({"error_summary":"incorrect_offset/..","error":{".tag":"incorrect_offset","correct_offset":700}})", true,
         R"({ ".tag": "incorrect_offset", "correct_offset": 700 })", "incorrect_offset/..", true, 700, ""},
        {R"({"error":{".tag":"lookup_failed","lookup_failed":{".tag":"incorrect_offset","correct_offset":9}}})",
         true, nullptr, nullptr, true, 9, "lookup_failed"},
        // Without the tags the error itself is still read.
        {R"({"error":{"correct_offset":5}})", true, R"({ "correct_offset": 5 })", nullptr, true, 5, ""},
        // The outermost part that names one counts.
        {R"({"error":{".tag":"x","correct_offset":1,"x":{"correct_offset":2}}})", true, nullptr, nullptr, true, 1,
         ""},
        {R"({"error":{".tag":"path","path":{".tag":"not_found"}}})", true, nullptr, nullptr, false, 0, ""},
        {R"({"error":"something else"})", true, "something else", nullptr, false, 0, ""},
        {R"({"error":null})", true, "null", nullptr, false, 0, ""},
        {R"({"error":7})", true, "7", nullptr, false, 0, ""},
        {R"({"error_summary":"other/.."})", false, "", "other/..", false, 0, ""},
        {R"({"error_summary":5,"error":{}})", true, "{ }", nullptr, false, 0, ""},
        {R"([{"error":"x"}])", false, "", nullptr, false, 0, ""},
        {"", false, "", nullptr, false, 0, ""},
    };
}

TEST(ServiceError, DetailsOfTheDocument) {
    for (const DetailRow& row : DetailRows()) {
        SCOPED_TRACE(row.body);
        // The rows use 409 throughout, because these details come from the body.
        dbx::ServiceError got = ClassifyAnswer(409, "", row.body).error;
        EXPECT_EQ(got.bPresent, row.present);
        // A null text means that the row does not check it, unlike a null summary, which demands
        // that there is none.
        if (row.text) {
            EXPECT_EQ(got.str_error_text, row.text);
        }
        EXPECT_EQ(got.bHasSummary, row.summary != nullptr);
        EXPECT_EQ(got.str_summary, row.summary ? row.summary : "");
        EXPECT_EQ(got.bHasCorrectOffset, row.has_offset);
        EXPECT_EQ(got.iCorrectOffset, row.offset);
        EXPECT_EQ(got.str_offset_part, row.offset_part);
    }
}

// A document nested beyond any of the service's is read to a bound.
TEST(ServiceError, DeepTagPathsAreBounded) {
    // Builds the document from the inside out: 20 objects, each tagged "t" and holding the next
    // one under that name.
    std::string body = "{}";
    for (int i = 0; i < 20; ++i) body = R"({".tag":"t","t":)" + body + "}";
    body = R"({"error":)" + body + "}";
    std::string path = ClassifyAnswer(409, "", body).error.str_tag_path;
    // Fifteen separators mean 16 tags were read; following all 20 levels would give 19.
    EXPECT_EQ(std::count(path.begin(), path.end(), '/'), 15) << path;
}

TEST(ServiceError, TagPathPrefixEndsAtAComponent) {
    // A prefix matches whole components only. "path/con" is a textual prefix of
    // "path/conflict/file" but ends inside a component, and "path" must not match
    // "path_lookup/not_found". An equal path matches, a longer prefix does not.
    const struct {
        const char* path;
        const char* prefix;
        bool starts;
    } rows[] = {
        {"path/conflict/file", "path/conflict", true},
        {"path/conflict/file", "path/conflict/file", true},
        {"path/conflict/file", "path/con", false},
        {"path/conflict", "path/conflict/folder", false},
        {"path_lookup/not_found", "path", false},
        {"reset", "reset", true},
        {"", "reset", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.path) + " / " + row.prefix);
        dbx::ServiceError error;
        // Only the tag path is filled in, as the comparison needs nothing else from the error.
        error.str_tag_path = row.path;
        EXPECT_EQ(error.TagPathStartsWith(row.prefix), row.starts);
    }
}

TEST(ServiceError, TokenMissingOrExpired) {
    // The error's own tag or its exact text decides. A summary that mentions the expired token, or
    // a member with that name but no tag, is not enough, and a missing scope does not count,
    // because the token itself was accepted.
    const struct {
        std::string body;
        bool refused;
    } rows[] = {
        {R"({"error":{".tag":"expired_access_token"}})", true},
        {R"({"error":{".tag":"invalid_access_token"}})", true},
        {std::string(R"({"error":")") + kExpiredText + "\"}", true},
        {R"({"error":{".tag":"missing_scope"}})", false},
        {std::string(R"({"error":"x )") + kExpiredText + "\"}", false},
        {R"({"error_summary":"expired_access_token/.."})", false},
        {R"({"error":{"expired_access_token":{}}})", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        // The document decides, whatever status it came with.
        for (long status : {200L, 401L, 409L}) {
            EXPECT_EQ(dbx::TokenMissingOrExpired(ClassifyAnswer(status, "", row.body).error), row.refused) << status;
        }
    }
}

// ---- the retry rule ----------------------------------------------------------

ServiceAnswer Answer(AnswerKind kind, int64_t iRetryAfterMs = -1) {
    ServiceAnswer answer;
    answer.kind = kind;
    // The default of -1 stands for an answer without Retry-After, which leaves the wait to the
    // backoff.
    answer.iRetryAfterMs = iRetryAfterMs;
    return answer;
}

// Gives the longest wait expected for an attempt: 1000 ms for the first, 2000 for the second,
// 256000 for the ninth, and from the tenth on 300000, where 512000 is cut down. The loop stops
// once the cap is passed, so large attempts cannot overflow the product.
int64_t Step(int iAttempt) {
    int64_t step = 1000;
    for (int i = 1; i < iAttempt && step < 300000; ++i) step *= 2;
    return step < 300000 ? step : 300000;
}

TEST(Retry, GivesUpOnWhatComesBackTheSame) {
    for (AnswerKind kind : {AnswerKind::Ok, AnswerKind::RouteError, AnswerKind::AuthExpired, AnswerKind::AuthInvalid,
                            AnswerKind::BadRequest}) {
        SCOPED_TRACE(dbx::AnswerKindName(kind));
        for (int attempt : {1, 2, 50}) {
            // The answer carries a wait of 5000 ms on purpose: a Retry-After must not turn a final
            // kind into one that is sent again.
            dbx::RetryDecision d = dbx::DecideRetry(Answer(kind, 5000), attempt, 7);
            EXPECT_FALSE(d.bRetry) << attempt;
        }
    }
}

TEST(Retry, RateLimitWaitsWhatTheServiceSaid) {
    // A wait named by the service is taken exactly, without jitter and whatever the attempt. Zero
    // means at once and does not fall back on the backoff, and a full day passes although it is
    // far above the backoff's five minutes.
    const struct {
        int64_t retry_after_ms;
        int attempt;
        int64_t delay_ms;
    } rows[] = {{30000, 1, 30000}, {30000, 9, 30000}, {0, 1, 0}, {86400000, 3, 86400000}};
    for (const auto& row : rows) {
        SCOPED_TRACE("Retry-After " + std::to_string(row.retry_after_ms) + " ms, attempt " +
                     std::to_string(row.attempt));
        dbx::RetryDecision d = dbx::DecideRetry(Answer(AnswerKind::RateLimited, row.retry_after_ms), row.attempt, 3);
        EXPECT_TRUE(d.bRetry);
        EXPECT_EQ(d.iDelayMs, row.delay_ms);
    }
}

// Over many seeds: each wait lies in the upper half of its step, steps
// double from 1 s to 5 min, and the seed alone moves the wait.
TEST(Retry, BackoffDoublesWithJitterUpToFiveMinutes) {
    // A rate limit without Retry-After has no wait of its own, so it follows the same backoff as
    // the other two.
    for (AnswerKind kind : {AnswerKind::ServerError, AnswerKind::Transport, AnswerKind::RateLimited}) {
        // The cap is reached at attempt 10, so running to 14 also shows that the wait stays there.
        for (int attempt = 1; attempt <= 14; ++attempt) {
            SCOPED_TRACE(std::string(dbx::AnswerKindName(kind)) + ", attempt " + std::to_string(attempt));
            int64_t step = Step(attempt);
            std::set<int64_t> seen;
            for (uint64_t seed = 0; seed < 256; ++seed) {
                dbx::RetryDecision d = dbx::DecideRetry(Answer(kind), attempt, seed);
                ASSERT_TRUE(d.bRetry);
                // For the first attempt this allows 500 to 1000 ms, for the tenth 150000 to
                // 300000.
                ASSERT_GE(d.iDelayMs, step - step / 2) << "seed " << seed;
                ASSERT_LE(d.iDelayMs, step) << "seed " << seed;
                // The same seed must give the same wait, or callers and tests could not reproduce
                // a decision.
                ASSERT_EQ(dbx::DecideRetry(Answer(kind), attempt, seed).iDelayMs, d.iDelayMs) << "seed " << seed;
                seen.insert(d.iDelayMs);
            }
            // Some seeds may share a wait, as the first step has only 501 possible values, but 256
            // seeds must spread over more than 100.
            EXPECT_GT(seen.size(), 100u);
        }
    }
}

TEST(Retry, AttemptsOutsideTheUsualRange) {
    // Attempts below 1 are treated like the first. INT_MIN is there because subtracting 1 from it
    // would overflow.
    for (int attempt : {0, -3, INT_MIN}) {
        int64_t delay = dbx::DecideRetry(Answer(AnswerKind::ServerError), attempt, 1).iDelayMs;
        EXPECT_GE(delay, 500) << attempt;
        EXPECT_LE(delay, 1000) << attempt;
    }
    // These would overflow if the step were doubled or shifted once per attempt without a bound;
    // the wait must stay in the upper half of the capped step.
    for (int attempt : {20, 63, 64, 1000, INT_MAX}) {
        int64_t delay = dbx::DecideRetry(Answer(AnswerKind::Transport), attempt, 1).iDelayMs;
        EXPECT_GE(delay, 150000) << attempt;
        EXPECT_LE(delay, 300000) << attempt;
    }
}

TEST(Retry, ServerErrorNeverSoonerThanItsRetryAfter) {
    // The first step is at most 1000 ms, so the service's 600000 wins, and it is not cut to the
    // five minutes of the backoff.
    EXPECT_EQ(dbx::DecideRetry(Answer(AnswerKind::ServerError, 600000), 1, 5).iDelayMs, 600000);
    // Here the backoff is the longer one: the fifth step is 16000 ms, its upper half starts at
    // 8000, and the 100 ms asked for change nothing.
    int64_t delay = dbx::DecideRetry(Answer(AnswerKind::ServerError, 100), 5, 5).iDelayMs;
    EXPECT_GE(delay, 8000);
    EXPECT_LE(delay, 16000);
}

}  // namespace
