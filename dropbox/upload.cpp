// Uploads: the quota check, the whole-file request, the session requests,
// and Put, which always goes through a session and recovers from refused
// fragments at the offset the service names (PutUpdate sends a file that
// fits one fragment in one request instead).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"
#include "skyloft_util.h"

using namespace dbx;

namespace {

// PutSession throws once iRetry passes this, so the seventh counted failure with no accepted
// append in between ends the upload.
const int kMaxRetry = 6;

// Null for a mode without a text, which makes CommitInfo leave "mode" out.
const char* ModeText(DropboxFSM::U_Mode mode) {
    switch (mode) {
    case DropboxFSM::Add: return "add";
    case DropboxFSM::Overwrite: return "overwrite";
    case DropboxFSM::Update: return "update";
    default: return nullptr;
    }
}

struct stat StatOf(FILE* fp) {
    struct stat st;
    if (!fp || fstat(fileno(fp), &st) != 0) DBX_THROW("fstat error");
    return st;
}

// The FILE's position is the record of how far a session has got: reading a fragment moves it on,
// a refusal can seek it back, and the next request takes its offset from here.
off64_t PositionOf(FILE* fp) {
    off64_t at = ftello64(fp);
    if (at < 0) DBX_THROW(strerror(errno));
    return at;
}

void SeekTo(FILE* fp, off64_t at) {
    if (fseeko64(fp, at, SEEK_SET) != 0) DBX_THROW(strerror(errno));
}

// The update mode with a base rev is the service's tagged form; every other
// mode the plain string.
json_object* ModeValue(DropboxFSM::U_Mode mode, const std::string& str_rev) {
    const char* text = ModeText(mode);
    if (!text || mode != DropboxFSM::Update || str_rev.empty()) return text ? json_object_new_string(text) : nullptr;
    json_object* tagged = json_object_new_object();
    json_object_object_add(tagged, ".tag", json_object_new_string(text));
    json_object_object_add(tagged, "update", json_object_new_string(str_rev.c_str()));
    return tagged;
}

// "path", "autorename", "mode" (unless Default), "client_modified".
json_object* CommitInfo(const std::string& str_path, DropboxFSM::U_Mode mode, bool bRename, time_t tModified,
                        const std::string& str_rev = "") {
    json_object* commit = json_object_new_object();
    json_object_object_add(commit, "path", json_object_new_string(str_path.c_str()));
    json_object_object_add(commit, "autorename", json_object_new_boolean(bRename));
    if (json_object* value = ModeValue(mode, str_rev)) json_object_object_add(commit, "mode", value);
    json_object_object_add(commit, "client_modified", json_object_new_string(GetISO8601(tModified).c_str()));
    return commit;
}

void AddContentHash(json_object* arg, const std::string& str_hash) {
    if (!str_hash.empty()) json_object_object_add(arg, "content_hash", json_object_new_string(str_hash.c_str()));
}

// The file as it was opened: not written since (a write moves the ctime,
// whatever is done to the mtime afterwards).
bool Unchanged(FILE* fp, const struct stat& opened) {
    struct stat now;
    return fstat(fileno(fp), &now) == 0 && now.st_ino == opened.st_ino && now.st_size == opened.st_size &&
           now.st_mtim.tv_sec == opened.st_mtim.tv_sec && now.st_mtim.tv_nsec == opened.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == opened.st_ctim.tv_sec && now.st_ctim.tv_nsec == opened.st_ctim.tv_nsec;
}

// An append sends this object as its whole argument; a finish nests it under "cursor".
json_object* SessionCursor(const std::string& str_session, off64_t iOffset) {
    json_object* cursor = json_object_new_object();
    json_object_object_add(cursor, "session_id", json_object_new_string(str_session.c_str()));
    json_object_object_add(cursor, "offset", json_object_new_int64(iOffset));
    return cursor;
}

// The fragment from the current position: at most one append's worth.
void NextFragment(Fragment_Status* pFStatus, off64_t iOffset) {
    pFStatus->iStart = iOffset;
    pFStatus->pPercent->iCurrent = iOffset;
    pFStatus->pPercent->iResumeFrom = iOffset;
    // With a limit of 4, a total of 10 and an offset of 8, the last 2 bytes make the fragment. An
    // offset past the total gives a negative rest, which becomes an empty fragment.
    off64_t left = pFStatus->iTotal - iOffset;
    pFStatus->iLeng = left < DropboxFSM::Upload_Append_Size ? left : DropboxFSM::Upload_Append_Size;
    if (pFStatus->iLeng < 0) pFStatus->iLeng = 0;
}

// json-c keeps the text inside the object, so it is copied into a string that can outlive the
// object.
std::string Text(json_object* pDoc) { return json_object_to_json_string(pDoc); }

// A refused fragment names the offset the session holds in the part of
// its error that the route puts it in: the error itself for an append,
// "lookup_failed" for a finish.
bool OffsetIn(const ServiceError& error, const char* pszPart, off64_t* piOffset) {
    if (!error.bHasCorrectOffset || error.str_offset_part != pszPart) return false;
    *piOffset = error.iCorrectOffset;
    return true;
}

void ResumeAt(FILE* fp, off64_t iOffset) {
    SeekTo(fp, iOffset);
    SKY_DIAG("Reset file position to %lld\n", static_cast<long long>(iOffset));
}

// A committed entry is the caller's only at the path it asked for.
int TakeCommitted(std::unique_ptr<DropboxFile> entry, const char* pszFileID,
                  std::unique_ptr<DropboxFile>* pupFileInfo) {
    // The comparison is exact, down to letter case. The service has already stored the file by
    // now; a mismatch throws, which the callers' catch turns into -1, and the entry is dropped.
    if (strcmp(entry->getFullPath(), pszFileID) != 0) {
        SKY_DIAG("Path not match\n");
        DBX_THROW("Path not match");
    }
    SKY_DIAG("Upload finished\n");
    if (pupFileInfo) *pupFileInfo = std::move(entry);
    return 0;
}

}  // namespace

// The "e" in the open mode keeps child processes from inheriting the descriptor across exec.
// Failures are thrown as text, which the callers here catch and hand out as str_error.
void dbx::OpenUploadSource(const char* pszSourceFile, const char* pszFileID, const ProgressStatus* pPercent,
                           sky::UniqueFile& file, struct stat& st) {
    if (!pszSourceFile || !pszFileID || !pPercent) DBX_THROW("NULL argument");
    file.reset(fopen64(pszSourceFile, "rbe"));
    if (!file) DBX_THROW(strerror(errno));
    if (fstat(fileno(file.get()), &st) != 0) DBX_THROW(strerror(errno));
}

void dbx::StartProgress(ProgressStatus* pPercent, int64_t total, int64_t from) {
    pPercent->Reset();
    pPercent->iTotal = total;
    pPercent->iCurrent = from;
    pPercent->iResumeFrom = from;
}

// Gives allocated minus used, which is negative when the account is over its quota: 100 allocated
// and 120 used give -20. An answer without "allocation" counts as 0 free, which PutCommit lets
// pass. Missing numbers give -1 and leave iFreeSpace untouched.
int DropboxFSM::Check_Upload_Space(long long& iFreeSpace) {
    try {
        JsonPtr answer(get_space_usage());
        json_object* allocation = Member(answer.get(), "allocation");
        long long iFree = 0;
        if (allocation) {
            json_object* allocated = TypedMember(allocation, "allocated", json_type_int);
            if (!allocated) DBX_THROW("Miss allocated");
            // The allocation's own figure is preferred; the top-level "used" is the fallback.
            json_object* used = TypedMember(allocation, "used", json_type_int);
            if (!used) used = TypedMember(answer.get(), "used", json_type_int);
            if (!used) DBX_THROW("Miss used");
            iFree = json_object_get_int64(allocated) - json_object_get_int64(used);
        }
        iFreeSpace = iFree;
        return 0;
    } catch (const std::string&) {
        return -1;
    }
}

json_object* DropboxFSM::upload(std::string str_path, U_Mode mode, bool bRename, FILE* pFileUpload,
                                ProgressStatus* pProgress) {
    return upload(std::move(str_path), mode, "", bRename, pFileUpload, pProgress);
}

json_object* DropboxFSM::upload(std::string str_path, U_Mode mode, std::string str_rev, bool bRename,
                                FILE* pFileUpload, ProgressStatus* pProgress) {
    struct stat st = StatOf(pFileUpload);
    JsonPtr arg(CommitInfo(str_path, mode, bRename, st.st_mtime, str_rev));
    AddContentHash(arg.get(), strContentHash);
    Fragment_Status fs{pFileUpload, 0, st.st_size, st.st_size, pProgress};
    if (pProgress) pProgress->iTotal = st.st_size;
    return ApiUploadRequest(ContentUrl("/2/files/upload"), Text(arg.get()), &fs);
}

// The first fragment travels with the request that opens the session, so a file no larger than
// Upload_Append_Size leaves only an empty finish. The caller must have set fp and pPercent, and fp
// must stand at the start of the file.
json_object* DropboxFSM::upload_session_start(Fragment_Status* pFStatus) {
    struct stat st = StatOf(pFStatus->fp);
    pFStatus->iStart = 0;
    pFStatus->iTotal = st.st_size;
    pFStatus->iLeng = st.st_size < Upload_Append_Size ? st.st_size : Upload_Append_Size;
    StartProgress(pFStatus->pPercent, st.st_size, 0);
    return ApiUploadRequest(ContentUrl("/2/files/upload_session/start"), "", pFStatus);
}

// The offset sent and the body both come from the FILE's position, so they agree. PutSession and
// SessionOffset read a null answer as accepted.
json_object* DropboxFSM::upload_session_append(std::string str_session, Fragment_Status* pFStatus) {
    off64_t at = PositionOf(pFStatus->fp);
    NextFragment(pFStatus, at);
    JsonPtr arg(SessionCursor(str_session, at));
    return ApiUploadRequest(ContentUrl("/2/files/upload_session/append"), Text(arg.get()), pFStatus);
}

json_object* DropboxFSM::upload_session_finish(std::string str_session, std::string str_path, U_Mode mode,
                                               bool bRename, Fragment_Status* pFStatus) {
    return upload_session_finish(std::move(str_session), std::move(str_path), mode, "", bRename, pFStatus);
}

json_object* DropboxFSM::upload_session_finish(std::string str_session, std::string str_path, U_Mode mode,
                                               std::string str_rev, bool bRename, Fragment_Status* pFStatus) {
    struct stat st;
    if (fstat(fileno(pFStatus->fp), &st) != 0) DBX_THROW(strerror(errno));
    off64_t at = PositionOf(pFStatus->fp);
    NextFragment(pFStatus, at);
    JsonPtr arg(json_object_new_object());
    json_object_object_add(arg.get(), "cursor", SessionCursor(str_session, at));
    json_object_object_add(arg.get(), "commit", CommitInfo(str_path, mode, bRename, st.st_mtime, str_rev));
    AddContentHash(arg.get(), strContentHash);
    return ApiUploadRequest(ContentUrl("/2/files/upload_session/finish"), Text(arg.get()), pFStatus);
}

// One finish answer. 1: go on with the loop; otherwise the Put's result.
int DropboxFSM::FinishAnswer(json_object* pAnswer, const char* pszFileID, Fragment_Status& fs, int& iRetry,
                             std::unique_ptr<DropboxFile>* pupFileInfo) {
    if (!pAnswer) {
        SKY_DIAG("Unknow error pJsonFinish: %s\n", "null");
        ++iRetry;
        return 1;
    }
    ServiceError error = ReadServiceError(pAnswer);
    if (error.bPresent) {
        if (TokenMissingOrExpired(error)) return kTokenRefused;
        off64_t iOffset = 0;
        if (OffsetIn(error, "lookup_failed", &iOffset)) {
            ResumeAt(fs.fp, iOffset);
            ++iRetry;
            return 1;
        }
        if (error.TagPathStartsWith("path/conflict")) {
            SKY_DIAG("File upload conflict\n");
            return -EEXIST;
        }
        if (error.TagPathStartsWith("path/insufficient_space")) {
            SKY_DIAG("File upload insufficient_space\n");
            return -ENOSPC;
        }
        if (error.TagPathStartsWith("content_hash_mismatch")) return -ESTALE;
        SKY_DIAG("Error at finish\n");
        return -EINVAL;
    }
    std::unique_ptr<DropboxFile> entry(new DropboxFile(this));
    if (entry->Parse(pAnswer, DropboxFile::Type_File) != 0) {
        SeekTo(fs.fp, fs.iStart);
        SKY_DIAG("Unknow error pJsonFinish: %s\n", JsonText(pAnswer));
        ++iRetry;
        return 1;
    }
    return TakeCommitted(std::move(entry), pszFileID, pupFileInfo);
}

int DropboxFSM::PutSession(FILE* fp, const struct stat& opened, const std::string& str_session,
                           const char* pszFileID, U_Mode mode, const std::string& str_rev, Fragment_Status& fs,
                           std::unique_ptr<DropboxFile>* pupFileInfo, const SessionTaken* pTaken) {
    for (int iRetry = 0;;) {
        if (iRetry > kMaxRetry) DBX_THROW("Retry too much times");
        off64_t at = PositionOf(fp);
        if (fs.iTotal - at > Upload_Append_Size) {
            SKY_DIAG("in while %lld\n", static_cast<long long>(at));
            JsonPtr answer(upload_session_append(str_session, &fs));
            SKY_DIAG("upload_session_append: %s\n", JsonText(answer.get()));
            off64_t iOffset = 0;
            if (!answer) {
                iRetry = 0;
                if (pTaken && *pTaken) (*pTaken)(UploadSession{str_session, PositionOf(fp)});
            } else if (TokenMissingOrExpired(ReadServiceError(answer.get()))) {
                return kTokenRefused;
            } else if (OffsetIn(ReadServiceError(answer.get()), "", &iOffset)) {
                ResumeAt(fp, iOffset);
                ++iRetry;
            } else {
                SeekTo(fp, fs.iStart);
                SKY_DIAG("Unknow error pJsonAppend: %s\n", JsonText(answer.get()));
                ++iRetry;
            }
            continue;
        }
        if (!Unchanged(fp, opened)) {
            SKY_DIAG("File changed while it went up\n");
            return -ESTALE;
        }
        JsonPtr answer(upload_session_finish(str_session, pszFileID, mode, str_rev, false, &fs));
        SKY_DIAG("upload_session_finish: %s\n", JsonText(answer.get()));
        int rc = FinishAnswer(answer.get(), pszFileID, fs, iRetry, pupFileInfo);
        if (rc != 1) return rc;
    }
}

// Without bOverWrite the service may refuse a path that is taken, which comes back as -EEXIST.
int DropboxFSM::Put(const char* pszSourceFile, const char* pszFileID, bool bOverWrite, ProgressStatus* pPercent,
                    std::unique_ptr<DropboxFile>* pupFileInfo, std::string& str_error) {
    return PutCommit(pszSourceFile, pszFileID, bOverWrite ? Overwrite : Add, "", pPercent, pupFileInfo, str_error);
}

// Opens the session with the first fragment and carries the rest; -126
// with the service's summary when the token was refused at the start.
int DropboxFSM::PutThroughSession(FILE* fp, const struct stat& st, const char* pszFileID, U_Mode mode,
                                  const std::string& str_rev, ProgressStatus* pPercent,
                                  std::unique_ptr<DropboxFile>* pupFileInfo, std::string& str_error,
                                  const SessionTaken* pTaken) {
    Fragment_Status fs{fp, 0, st.st_size, st.st_size, pPercent};
    JsonPtr start(upload_session_start(&fs));
    SKY_DIAG("upload_session: %s\n", JsonText(start.get()));
    if (!start) DBX_THROW("NULL Response Json");
    SKY_DIAG("Get Session Success1\n");
    const char* session = StringMember(start.get(), "session_id");
    if (!session) {
        SKY_DIAG("Get Session Fail\n");
        const char* summary = StringMember(start.get(), "error_summary");
        if (!TokenMissingOrExpired(ReadServiceError(start.get()))) DBX_THROW(summary ? summary : "NULL Response Json");
        str_error = summary ? summary : "NULL Response Json";
        return kTokenRefused;
    }
    SKY_DIAG("Get Session Success2\n");
    SKY_DIAG("session id: %s\n", session);
    if (pTaken && *pTaken) (*pTaken)(UploadSession{session, PositionOf(fp)});
    return PutSession(fp, st, session, pszFileID, mode, str_rev, fs, pupFileInfo, pTaken);
}

// The whole file in one request; its answer read as a session's finish
// would be (the upload route keeps a write failure's cause in "reason").
int DropboxFSM::PutWhole(FILE* fp, const char* pszFileID, U_Mode mode, const std::string& str_rev,
                         ProgressStatus* pPercent, std::unique_ptr<DropboxFile>* pupFileInfo) {
    StartProgress(pPercent, 0, 0);  // upload sets the total
    JsonPtr answer(upload(pszFileID, mode, str_rev, false, fp, pPercent));
    SKY_DIAG("upload: %s\n", JsonText(answer.get()));
    if (!answer) DBX_THROW("NULL Response Json");
    ServiceError error = ReadServiceError(answer.get());
    if (error.bPresent) {
        if (TokenMissingOrExpired(error)) return kTokenRefused;
        if (error.TagPathStartsWith("path") && error.str_reason == "conflict") {
            SKY_DIAG("File upload conflict\n");
            return -EEXIST;
        }
        if (error.TagPathStartsWith("path") && error.str_reason == "insufficient_space") {
            SKY_DIAG("File upload insufficient_space\n");
            return -ENOSPC;
        }
        if (error.TagPathStartsWith("content_hash_mismatch")) return -ESTALE;
        // A refusal of this request (a rate limit, the service's fault)
        // names no route error: it may be sent again.
        if (error.str_tag_path.empty()) DBX_THROW(error.bHasSummary ? error.str_summary : error.str_error_text);
        SKY_DIAG("Error at upload\n");
        return -EINVAL;
    }
    std::unique_ptr<DropboxFile> entry(new DropboxFile(this));
    if (entry->Parse(answer.get(), DropboxFile::Type_File) != 0) DBX_THROW("Upload answer is no file entry");
    return TakeCommitted(std::move(entry), pszFileID, pupFileInfo);
}

int DropboxFSM::PutCommit(const char* pszSourceFile, const char* pszFileID, U_Mode mode, const std::string& str_rev,
                          ProgressStatus* pPercent, std::unique_ptr<DropboxFile>* pupFileInfo,
                          std::string& str_error, const SessionTaken* pTaken, bool bWholeWhenSmall) {
    // Cleared first, so a failed call leaves no entry from an earlier one behind.
    if (pupFileInfo) pupFileInfo->reset();
    int rc = 0;
    sky::UniqueFile file;
    try {
        struct stat st;
        OpenUploadSource(pszSourceFile, pszFileID, pPercent, file, st);
        if (bCheckSpace) {
            long long iFree = 0;
            if (Check_Upload_Space(iFree) != 0) DBX_THROW("Check_Upload_Space error ");
            // Only an account already over its quota stops here; a file too large for the space
            // left is refused by the service and ends as -ENOSPC too. rc is set before the throw
            // so that the catch keeps it.
            if (iFree < 0) {
                SKY_DIAG("Check_Upload_Space FreeSpace %lld\n", iFree);
                rc = -ENOSPC;
                DBX_THROW("Check_Upload_Space FreeSpace");
            }
        }
        // A file of exactly Upload_Append_Size still goes in one request. That path has no
        // session, so pTaken is not called.
        rc = bWholeWhenSmall && st.st_size <= Upload_Append_Size
                 ? PutWhole(file.get(), pszFileID, mode, str_rev, pPercent, pupFileInfo)
                 : PutThroughSession(file.get(), st, pszFileID, mode, str_rev, pPercent, pupFileInfo, str_error,
                                     pTaken);
    } catch (const std::string& e) {
        str_error = e;
        if (rc >= 0) rc = -1;
    }
    // A success switches the quota request off for later calls, and running out of space switches
    // it on again; other failures leave the flag as it was.
    if (rc == 0) bCheckSpace = false;
    if (rc == -ENOSPC) bCheckSpace = true;
    return rc;
}
