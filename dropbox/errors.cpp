// The one reading of the service's answers: the status picks the kind, the
// error document gives the details, whatever status it came with (the
// client's operations decide by the document, as they always have).
#include <cstring>

#include "dbx_json.h"
#include "errors.h"
#include "plinth.h"

namespace dbx {

namespace {

const char kExpiredText[] = "The given OAuth 2 access token doesn't exist or has expired.";

// Deeper than any document of the service; bounds the walk.
constexpr int kMaxTagDepth = 16;
// The service says minutes at most; a day keeps a broken value from
// parking the caller for ever or overflowing.
constexpr int64_t kMaxRetryAfterSeconds = 24 * 60 * 60;
// Plain-text bodies are messages for a log line, not data.
constexpr size_t kMaxPlainBytes = 4096;

std::string FirstTag(const std::string& str_tag_path) { return str_tag_path.substr(0, str_tag_path.find('/')); }

int64_t ClampSeconds(int64_t iSeconds) { return iSeconds > kMaxRetryAfterSeconds ? kMaxRetryAfterSeconds : iSeconds; }

// Follows the tags inwards; each part of the error on the way may carry
// the correct offset of a refused fragment.
void WalkTags(json_object* pError, ServiceError& out) {
    json_object* part = pError;
    std::string path;
    for (int depth = 0; depth < kMaxTagDepth && part && json_object_is_type(part, json_type_object); ++depth) {
        json_object* offset = Member(part, "correct_offset");
        if (offset && !out.bHasCorrectOffset) {
            out.bHasCorrectOffset = true;
            out.iCorrectOffset = json_object_get_int64(offset);
            out.str_offset_part = path;
        }
        const char* tag = StringMember(part, ".tag");
        if (!tag) break;
        if (!path.empty()) path += '/';
        path += tag;
        part = Member(part, tag);
    }
    out.str_tag_path = path;
}

// The header's delta-seconds form; an HTTP date or anything else gives -1.
int64_t HeaderSeconds(const std::string& str_value) {
    size_t first = str_value.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return -1;
    size_t last = str_value.find_last_not_of(" \t\r\n");
    int64_t iSeconds = 0;
    for (size_t i = first; i <= last; ++i) {
        char c = str_value[i];
        if (c < '0' || c > '9') return -1;
        // Stops growing at the cap, so no count of digits overflows.
        iSeconds = ClampSeconds(iSeconds * 10 + (c - '0'));
    }
    return iSeconds;
}

int64_t RetryAfterMs(const std::string& str_header, const ServiceError& error) {
    int64_t iSeconds = HeaderSeconds(str_header);
    if (iSeconds < 0 && error.iRetryAfterSeconds >= 0) iSeconds = ClampSeconds(error.iRetryAfterSeconds);
    return iSeconds < 0 ? -1 : iSeconds * 1000;
}

AnswerKind KindOf(long iStatus, const ServiceError& error) {
    if (iStatus <= 0) return AnswerKind::Transport;
    if (iStatus >= 200 && iStatus < 300) return AnswerKind::Ok;
    switch (iStatus) {
    case 400: return AnswerKind::BadRequest;
    case 401:
        return FirstTag(error.str_tag_path) == "expired_access_token" || error.str_error_text == kExpiredText
                   ? AnswerKind::AuthExpired
                   : AnswerKind::AuthInvalid;
    case 409: return AnswerKind::RouteError;
    case 429: return AnswerKind::RateLimited;
    default: break;
    }
    if (iStatus >= 500 && iStatus < 600) return AnswerKind::ServerError;
    return error.bPresent ? AnswerKind::RouteError : AnswerKind::BadRequest;
}

}  // namespace

bool ServiceError::TagPathStartsWith(const std::string& str_prefix) const {
    if (str_tag_path.compare(0, str_prefix.size(), str_prefix) != 0) return false;
    return str_tag_path.size() == str_prefix.size() || str_tag_path[str_prefix.size()] == '/';
}

bool TokenMissingOrExpired(const ServiceError& error) {
    if (!error.bPresent) return false;
    if (error.str_error_text == kExpiredText) return true;
    std::string tag = FirstTag(error.str_tag_path);
    return tag == "invalid_access_token" || tag == "expired_access_token";
}

ServiceError ReadServiceError(json_object* pDoc) {
    ServiceError out;
    if (const char* summary = StringMember(pDoc, "error_summary")) {
        out.bHasSummary = true;
        out.str_summary = summary;
    }
    out.bPresent = Has(pDoc, "error");
    if (!out.bPresent) return out;
    json_object* pError = Member(pDoc, "error");
    out.str_error_text = json_object_is_type(pError, json_type_string) ? json_object_get_string(pError)
                                                                        : JsonText(pError);
    WalkTags(pError, out);
    if (const char* reason = StringMember(Member(pError, "reason"), ".tag")) out.str_reason = reason;
    if (json_object* after = TypedMember(pError, "retry_after", json_type_int)) {
        int64_t iSeconds = json_object_get_int64(after);
        if (iSeconds >= 0) out.iRetryAfterSeconds = iSeconds;
    }
    return out;
}

ServiceAnswer ClassifyDocument(long iStatus, const std::string& str_retry_after, json_object* pDoc,
                               const char* pszBody) {
    ServiceAnswer answer;
    answer.iStatus = iStatus > 0 ? iStatus : 0;
    answer.error = ReadServiceError(pDoc);
    answer.kind = KindOf(iStatus, answer.error);
    if (!pDoc && pszBody) answer.str_plain.assign(pszBody, strnlen(pszBody, kMaxPlainBytes));
    answer.iRetryAfterMs = RetryAfterMs(str_retry_after, answer.error);
    return answer;
}

ServiceAnswer ClassifyAnswer(long iStatus, const std::string& str_retry_after, const std::string& str_body) {
    JsonPtr doc(Json_From_String(str_body.c_str()));
    return ClassifyDocument(iStatus, str_retry_after, doc.get(), str_body.c_str());
}

ServiceAnswer TransportFailure(const std::string& str_cause) {
    ServiceAnswer answer;
    answer.kind = AnswerKind::Transport;
    answer.str_plain = str_cause;
    return answer;
}

const char* AnswerKindName(AnswerKind kind) {
    switch (kind) {
    case AnswerKind::Ok: return "ok";
    case AnswerKind::RouteError: return "route error";
    case AnswerKind::AuthExpired: return "token expired";
    case AnswerKind::AuthInvalid: return "token refused";
    case AnswerKind::RateLimited: return "rate limited";
    case AnswerKind::BadRequest: return "bad request";
    case AnswerKind::ServerError: return "server error";
    case AnswerKind::Transport: return "no answer";
    }
    return "unknown";
}

}  // namespace dbx
