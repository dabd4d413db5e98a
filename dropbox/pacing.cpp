// A manager's requests past its pacer, and the last failed answer each
// manager keeps for its caller.
#include "dbx_internal.h"
#include "dropbox_api_v2.h"

namespace dbx {

namespace {

// "https://host/2/files/x" -> "/2/files/x"; the whole text when it has no host part.
std::string RouteOf(const std::string& str_url) {
    size_t scheme = str_url.find("://");
    if (scheme == std::string::npos) return str_url;
    size_t path = str_url.find('/', scheme + 3);
    return path == std::string::npos ? std::string("/") : str_url.substr(path);
}

}  // namespace

PacedRequest::PacedRequest(DropboxFSM& fsm, const std::string& str_url) : fsm_(fsm), route_(RouteOf(str_url)) {
    if (fsm_.pPacer && !fsm_.pPacer->Enter(route_.c_str())) DBX_THROW("Request not sent");
}

PacedRequest::~PacedRequest() {
    if (answer.kind != AnswerKind::Ok) {
        fsm_.lastFailure = answer;
        fsm_.bHasLastFailure = true;
    }
    if (fsm_.pPacer) fsm_.pPacer->Leave(route_.c_str(), answer);
}

}  // namespace dbx
