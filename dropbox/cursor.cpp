// The cursor of a folder as it is now, without listing it: changes from
// this moment on are what a later continuation reports.
#include <cerrno>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"
#include "sync_answers.h"

using namespace dbx;

namespace {

const char kRoute[] = "/2/files/list_folder/get_latest_cursor";

}  // namespace

json_object* DropboxFSM::list_folder_get_latest_cursor(std::string str_path, bool bRecursive) {
    return ApiJsonRequest(RpcUrl(kRoute), ListArgument(str_path, bRecursive));
}

int DropboxFSM::GetLatestCursor(const char* pszPath, bool bRecursive, std::string& str_cursor,
                                std::string& str_error) {
    if (!pszPath) return -EINVAL;
    JsonPtr answer;
    ServiceAnswer read;
    try {
        answer.reset(ApiJsonRequest(RpcUrl(kRoute), ListArgument(pszPath, bRecursive), read));
    } catch (const std::string& e) {
        str_error = e;
        return -1;
    }
    const char* cursor = StringMember(answer.get(), "cursor");
    if (read.kind != AnswerKind::Ok || !cursor || !*cursor) {
        str_error = SyncRouteText(read);
        SKY_DIAG("get_latest_cursor %s\n", str_error.c_str());
        return SyncRouteResult(read);
    }
    str_cursor = cursor;
    return 0;
}
