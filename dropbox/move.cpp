// Moving an entry on the service: one request however large the folder,
// so a rename on one side costs no transfer on the other.
#include <cerrno>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"
#include "sync_answers.h"

using namespace dbx;

namespace {

// Moves or renames a remote entry in a single request. MoveArgument builds the request text for
// both entry points: move_v2 hands back the raw document, while Move classifies the answer and
// turns its metadata into a DropboxFile. Move reports problems through its return code and
// str_error.
std::string MoveArgument(const std::string& str_from, const std::string& str_to, bool bAutorename) {
    JsonPtr arg(json_object_new_object());
    json_object_object_add(arg.get(), "from_path",
                           json_object_new_string_len(str_from.data(), static_cast<int>(str_from.size())));
    json_object_object_add(arg.get(), "to_path",
                           json_object_new_string_len(str_to.data(), static_cast<int>(str_to.size())));
    json_object_object_add(arg.get(), "autorename", json_object_new_boolean(bAutorename));
    return json_object_to_json_string(arg.get());
}

}  // namespace

json_object* DropboxFSM::move_v2(std::string str_from, std::string str_to, bool bAutorename) {
    return ApiJsonRequest(RpcUrl("/2/files/move_v2"), MoveArgument(str_from, str_to, bAutorename));
}

int DropboxFSM::Move(const char* pszFrom, const char* pszTo, std::unique_ptr<DropboxFile>* pupEntry,
                     std::string& str_error) {
    // Cleared before any check, so every failure leaves the caller a null entry.
    if (pupEntry) pupEntry->reset();
    if (!pszFrom || !pszTo) return -EINVAL;
    JsonPtr answer;
    ServiceAnswer read;
    try {
        // Autorename is off, so a taken destination comes back as an error instead of the entry
        // landing under another name.
        answer.reset(ApiJsonRequest(RpcUrl("/2/files/move_v2"), MoveArgument(pszFrom, pszTo, false), read));
    } catch (const std::string& e) {
        str_error = e;
        return -1;
    }
    json_object* meta = TypedMember(answer.get(), "metadata", json_type_object);
    // An ok status alone is not enough; the metadata object must be there too.
    if (read.kind != AnswerKind::Ok || !meta) {
        str_error = SyncRouteText(read);
        SKY_DIAG("move_v2 %s\n", str_error.c_str());
        return SyncRouteResult(read);
    }
    std::unique_ptr<DropboxFile> entry(new DropboxFile(this));
    // The service has already answered ok here, so this -1 does not mean the entry stayed where it
    // was.
    if (entry->Parse(meta, DropboxFile::Type_Unknow) != 0) {
        str_error = "Unreadable move answer";
        return -1;
    }
    if (pupEntry) *pupEntry = std::move(entry);
    return 0;
}
