// Uploads that outlive the process: a session started here is reported as
// it grows, and a session reported earlier is continued from the offset the
// service holds, asked for with an empty append.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"
#include "skyloft_util.h"

using namespace dbx;

namespace {

json_object* EmptyAppendArgument(const std::string& str_session, int64_t iOffset) {
    json_object* arg = json_object_new_object();
    json_object_object_add(arg, "session_id", json_object_new_string(str_session.c_str()));
    json_object_object_add(arg, "offset", json_object_new_int64(iOffset));
    return arg;
}

}  // namespace

int DropboxFSM::SessionOffset(const std::string& str_session, int64_t& iOffset) {
    // No body: the service takes nothing and names its offset when ours is not it.
    sky::UniqueFile empty(fopen("/dev/null", "rbe"));
    if (!empty) DBX_THROW(strerror(errno));
    Fragment_Status fs{empty.get(), 0, 0, 0, nullptr};
    JsonPtr arg(EmptyAppendArgument(str_session, iOffset));
    JsonPtr answer(ApiUploadRequest(ContentUrl("/2/files/upload_session/append"),
                                    json_object_to_json_string(arg.get()), &fs));
    if (!answer) return 0;  // taken: the offset was right
    ServiceError error = ReadServiceError(answer.get());
    if (error.bHasCorrectOffset && error.str_offset_part.empty()) {
        iOffset = error.iCorrectOffset;
        return 0;
    }
    if (error.TagPathStartsWith("not_found") || error.TagPathStartsWith("closed")) return 1;
    if (TokenMissingOrExpired(error)) return kTokenRefused;
    DBX_THROW(error.bHasSummary ? error.str_summary : std::string("upload_session/append refused"));
}

int DropboxFSM::PutUpdateSession(const char* pszSourceFile, const char* pszFileID, std::string str_base_rev,
                                 UploadSession session, const SessionTaken& fnTaken, ProgressStatus* pPercent,
                                 std::unique_ptr<DropboxFile>* pupFileInfo, std::string& str_error) {
    const U_Mode mode = str_base_rev.empty() ? Add : Update;
    if (session.str_id.empty())
        return PutCommit(pszSourceFile, pszFileID, mode, str_base_rev, pPercent, pupFileInfo, str_error, &fnTaken);
    if (pupFileInfo) pupFileInfo->reset();
    sky::UniqueFile file;
    int rc = 0;
    try {
        struct stat st;
        OpenUploadSource(pszSourceFile, pszFileID, pPercent, file, st);
        int64_t iOffset = session.iOffset;
        const int iAsked = SessionOffset(session.str_id, iOffset);
        if (iAsked < 0) {
            rc = iAsked;
            DBX_THROW("the token was refused");
        }
        if (iAsked == 1 || iOffset < 0 || iOffset > st.st_size) {
            SKY_DIAG("upload session given up at %lld\n", static_cast<long long>(iOffset));
            file.reset();
            return PutCommit(pszSourceFile, pszFileID, mode, str_base_rev, pPercent, pupFileInfo, str_error,
                             &fnTaken);
        }
        SKY_DIAG("upload session continued at %lld\n", static_cast<long long>(iOffset));
        if (iOffset != session.iOffset && fnTaken) fnTaken(UploadSession{session.str_id, iOffset});
        if (fseeko64(file.get(), iOffset, SEEK_SET) != 0) DBX_THROW(strerror(errno));
        StartProgress(pPercent, st.st_size, iOffset);
        Fragment_Status fs{file.get(), iOffset, 0, st.st_size, pPercent};
        rc = PutSession(file.get(), st, session.str_id, pszFileID, mode, str_base_rev, fs, pupFileInfo, &fnTaken);
    } catch (const std::string& e) {
        str_error = e;
        if (rc >= 0) rc = -1;
    }
    if (rc == -ENOSPC) bCheckSpace = true;
    return rc;
}
