// What the service's answer means, and whether and when to ask again.
// One place reads the status, the Retry-After header and the error
// document; the request layer, the client's operations and the daemon all
// go through it. Plain C++: no libcurl, no json-c.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

namespace dbx {

// What an answer's document says about a failure, whatever the status it
// came with. The service's error documents are
//   {"error_summary": "path/conflict/file/..",
//    "error": {".tag": "path", "path": {".tag": "conflict", "conflict": {".tag": "file"}}}}
// or, in some answers, {"error": "a plain text"}.
struct ServiceError {
    bool bPresent = false;      // the document has an "error" member
    std::string str_error_text; // that member as text: a string as it is, else its JSON text
    // The ".tag" names from "error" inwards, each naming the member that
    // holds the next: "path/conflict/file", "reset", "expired_access_token";
    // empty when "error" carries no tag.
    std::string str_tag_path;
    bool bHasSummary = false;
    std::string str_summary;    // the document's "error_summary"
    // "correct_offset" of a refused upload fragment: the first part of the
    // error, from the outside in along the tags, that holds one.
    bool bHasCorrectOffset = false;
    int64_t iCorrectOffset = 0;
    std::string str_offset_part;  // tag path of that part: "" (the error itself), "lookup_failed"
    // A rate limit's document: error.reason.".tag" ("too_many_requests", or
    // "too_many_write_operations": contention on a folder, not speed) and
    // error.retry_after in seconds (-1: none).
    std::string str_reason;
    int64_t iRetryAfterSeconds = -1;

    // The tag path is `str_prefix` or continues it after a "/".
    bool TagPathStartsWith(const std::string& str_prefix) const;
};

// The result of every operation whose token the service refused as
// unknown or expired (-126).
constexpr int kTokenRefused = -ENOKEY;

// The result of every operation whose path the service will not take (a
// disallowed or malformed name): no retry cures it.
constexpr int kNameRefused = -EILSEQ;

// The token was refused as unknown or expired (kTokenRefused for the
// operations that report it): the tags invalid_access_token and
// expired_access_token, or the older plain text that says so.
bool TokenMissingOrExpired(const ServiceError& error);

enum class AnswerKind {
    Ok,           // 2xx
    RouteError,   // 409 (or another 4xx with an error document): the route's own failure, by its tag path
    AuthExpired,  // 401, the access token expired: a new one from the refresh token cures it
    AuthInvalid,  // 401 otherwise: invalid_access_token, missing_scope, user_suspended, ... (tag path)
    RateLimited,  // 429
    BadRequest,   // 400, plain text (or another 4xx, 1xx or 3xx without an error document)
    ServerError,  // 5xx
    Transport,    // no HTTP answer at all
};

struct ServiceAnswer {
    AnswerKind kind = AnswerKind::Transport;
    long iStatus = 0;           // 0 when no HTTP answer came
    ServiceError error;         // read from the body whatever the status
    // A body that is no JSON document (the 400 message, a plain-text 429),
    // cut to a few KiB; for a transport failure, its cause.
    std::string str_plain;
    // Milliseconds the service asks us to wait: the Retry-After header,
    // else the document's retry_after; at most a day; -1 when neither.
    int64_t iRetryAfterMs = -1;
};

// `str_retry_after` is the Retry-After header's value ("" when absent);
// `str_body` the answer's body as received.
ServiceAnswer ClassifyAnswer(long iStatus, const std::string& str_retry_after, const std::string& str_body);
// A request that got no HTTP answer (no connection, TLS failure, stalled,
// cut off); `str_cause` says why.
ServiceAnswer TransportFailure(const std::string& str_cause);

const char* AnswerKindName(AnswerKind kind);

// The answer asks to send the same again later: a rate limit, the
// service's fault, or no answer at all. Whatever else came back comes back
// the same when sent again.
bool AsksForWait(const ServiceAnswer& answer);

struct RetryDecision {
    bool bRetry = false;
    int64_t iDelayMs = 0;  // wait this long before sending again, when bRetry
};

// Pure. `iAttempt` counts the times the request has been sent so far (1
// after the first answer); `iSeed` picks the jitter, so equal arguments
// give equal decisions.
//   rate limited:           the Retry-After; exponential back-off when none was given
//   5xx, transport failure: exponential back-off from 1 s, doubling up to 5 min,
//                           jittered within the upper half of each step; never
//                           sooner than a Retry-After the answer carried
//   anything else:          give up (a route error, a token problem and a bad
//                           request come back the same when sent again)
RetryDecision DecideRetry(const ServiceAnswer& answer, int iAttempt, uint64_t iSeed);

}  // namespace dbx
