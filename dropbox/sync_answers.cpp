// Maps the classifier's reading of an answer onto the results of the sync
// routes, so the engine can tell "list again", "in the way", "gone" and
// "later" apart without reading documents itself.
#include "sync_answers.h"

#include <cerrno>

namespace dbx {

namespace {

bool HasTag(const std::string& str_tags, const char* pszTag) {
    return ("/" + str_tags + "/").find(std::string("/") + pszTag + "/") != std::string::npos;
}

int RouteResult(const ServiceError& error) {
    const std::string& tags = error.str_tag_path;
    if (error.TagPathStartsWith("reset")) return -ESTALE;
    if (error.TagPathStartsWith("path/not_found") || error.TagPathStartsWith("path_lookup/not_found") ||
        error.TagPathStartsWith("from_lookup/not_found"))
        return -ENOENT;
    if (error.TagPathStartsWith("to/conflict") || error.TagPathStartsWith("path/conflict")) return -EEXIST;
    if (HasTag(tags, "insufficient_space") || HasTag(tags, "insufficient_quota")) return -ENOSPC;
    if (HasTag(tags, "too_many_write_operations")) return -EAGAIN;
    if (HasTag(tags, "disallowed_name") || HasTag(tags, "malformed_path")) return kNameRefused;
    return -EINVAL;
}

}  // namespace

int SyncRouteResult(const ServiceAnswer& answer) {
    if (TokenMissingOrExpired(answer.error)) return kTokenRefused;
    if (!answer.error.str_reason.empty()) return -EAGAIN;
    switch (answer.kind) {
    case AnswerKind::Transport: return -1;
    case AnswerKind::AuthExpired: return kTokenRefused;
    case AnswerKind::RateLimited:
    case AnswerKind::ServerError: return -EAGAIN;
    case AnswerKind::BadRequest:
    case AnswerKind::AuthInvalid: return -EINVAL;
    case AnswerKind::RouteError: return RouteResult(answer.error);
    case AnswerKind::Ok: return -1;  // a success without what the route needs
    }
    return -1;
}

std::string SyncRouteText(const ServiceAnswer& answer) {
    if (answer.error.bHasSummary) return answer.error.str_summary;
    if (!answer.error.str_tag_path.empty()) return answer.error.str_tag_path;
    if (!answer.str_plain.empty()) return answer.str_plain;
    return AnswerKindName(answer.kind);
}

}  // namespace dbx
