// The cursor of a folder as it is now, without listing it: changes from
// this moment on are what a later continuation reports.
#include <cerrno>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"
#include "sync_answers.h"

using namespace dbx;

namespace {

const char kRoute[] = "/2/files/list_folder/get_latest_cursor";

// The path is taken by value because it may be cleared: "/" with bRecursive set is sent as an
// empty path with recursive true.
std::string CursorArgument(std::string str_path, bool bRecursive) {
    // The service names the top folder "", not "/".
    if (str_path == "/") str_path.clear();
    JsonPtr arg(json_object_new_object());
    json_object_object_add(arg.get(), "path",
                           json_object_new_string_len(str_path.data(), static_cast<int>(str_path.size())));
    json_object_object_add(arg.get(), "recursive", json_object_new_boolean(bRecursive));
    // The text belongs to the JSON object, so it is copied into the returned string before `arg`
    // releases it.
    return json_object_to_json_string(arg.get());
}

}  // namespace

// Hands over the parsed answer unchecked; GetLatestCursor sends the same request but reads the
// cursor and the error out of it.
json_object* DropboxFSM::list_folder_get_latest_cursor(std::string str_path, bool bRecursive) {
    return ApiJsonRequest(RpcUrl(kRoute), CursorArgument(str_path, bRecursive));
}

// Writes str_cursor only on success, so a caller's earlier cursor survives a failure. A throw of
// the request becomes -1 with its text in str_error; a null path gives -EINVAL and no text.
int DropboxFSM::GetLatestCursor(const char* pszPath, bool bRecursive, std::string& str_cursor,
                                std::string& str_error) {
    if (!pszPath) return -EINVAL;
    JsonPtr answer;
    ServiceAnswer read;
    try {
        answer.reset(ApiJsonRequest(RpcUrl(kRoute), CursorArgument(pszPath, bRecursive), read));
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
    // Copied, as the pointer leads into the answer, which is freed on return.
    str_cursor = cursor;
    return 0;
}
