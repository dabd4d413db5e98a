// Operations on single remote paths: metadata, folder creation, deletion,
// and the local folder for temporary download files.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"
#include "sync_answers.h"
#include "sys_handles.h"

using namespace dbx;

namespace {

// The entry of a path, or a failure code; the out-pointer is null then.
int FetchEntry(DropboxFSM& fsm, const char* pszPath, std::unique_ptr<DropboxFile>& entry) {
    // Clears the caller's old entry first, so each failure below leaves it null.
    entry.reset();
    if (!pszPath) return -EINVAL;
    JsonPtr answer;
    try {
        answer.reset(fsm.get_metadata(pszPath));
    } catch (const std::string&) {
        // The exception's text is dropped; callers learn only that the lookup failed.
        return -1;
    }
    std::unique_ptr<DropboxFile> parsed(new DropboxFile(&fsm));
    int rc = parsed->Parse(answer.get(), DropboxFile::Type_Unknow);
    // Handed over only after a clean parse, so a half-filled entry never reaches the caller.
    if (rc == 0) entry = std::move(parsed);
    return rc;
}

}  // namespace

// A failure stores null, as every manager's GetFileInfo does, so that no
// caller reads a stale pointer.
int DropboxFSM::GetFileInfo(const char* pszPath, FileInfo** ppFileInfo) {
    if (!ppFileInfo) return -EINVAL;
    std::unique_ptr<DropboxFile> entry;
    int rc = FetchEntry(*this, pszPath, entry);
    *ppFileInfo = entry.release();
    return rc;
}

// Same lookup as the FileInfo overload, but keeps the concrete type. The caller owns the stored
// object.
int DropboxFSM::GetFileInfo(const char* pszPath, DropboxFile** ppFileInfo) {
    if (!ppFileInfo) return -EINVAL;
    std::unique_ptr<DropboxFile> entry;
    int rc = FetchEntry(*this, pszPath, entry);
    *ppFileInfo = entry.release();
    return rc;
}

int DropboxFSM::GetFileInfo(const char* pszPath, std::unique_ptr<DropboxFile>& upDropboxFile) {
    int rc = FetchEntry(*this, pszPath, upDropboxFile);
    if (rc != 0) SKY_DIAG("GetFileInfo: \"%s\" failed\n", pszPath ? pszPath : "(null)");
    return rc;
}

// Drops the failure code, so null is the only sign that the lookup failed.
std::unique_ptr<DropboxFile> DropboxFSM::GetFileInfo(const char* pszPath) {
    std::unique_ptr<DropboxFile> entry;
    GetFileInfo(pszPath, entry);
    return entry;
}

json_object* DropboxFSM::create_folder(std::string str_path) {
    return ApiJsonRequest(RpcUrl("/2/files/create_folder"), PathArgument(str_path));
}

json_object* DropboxFSM::_delete(std::string str_path) {
    return ApiJsonRequest(RpcUrl("/2/files/delete"), PathArgument(str_path));
}

// Gives 0 when the folder was created, -EEXIST when a folder is already there, and -1 for other
// service failures. An exception's text goes to str_error; a conflict leaves str_error untouched.
int DropboxFSM::Mkdir(const char* pszDirPath, std::string& str_error) {
    if (!pszDirPath) return -EINVAL;
    try {
        JsonPtr answer(create_folder(pszDirPath));
        if (!answer) DBX_THROW("Return Null Json");
        DropboxFile entry(this);
        // An error document does not parse as a folder, so the tags are examined only after this
        // fails.
        if (entry.Parse(answer.get(), DropboxFile::Type_Folder) == 0) return 0;
        SKY_DIAG("create_folder: %s\n", JsonText(answer.get()));
        // Matches whole tags: "path/conflict/folder" counts as an existing folder, while
        // "path/conflict/file" falls through to -1.
        if (ReadServiceError(answer.get()).TagPathStartsWith("path/conflict/folder")) {
            SKY_DIAG("Folder existed %s\n", pszDirPath);
            return -EEXIST;
        }
        SKY_DIAG("Conflict %s\n", pszDirPath);
        return -1;
    } catch (const std::string& e) {
        str_error = e;
        return -1;
    }
}

int DropboxFSM::CreateFolder(const char* pszPath, std::unique_ptr<DropboxFile>* pupEntry, std::string& str_error) {
    if (pupEntry) pupEntry->reset();
    if (!pszPath) return -EINVAL;
    JsonPtr answer;
    ServiceAnswer read;
    try {
        answer.reset(ApiJsonRequest(RpcUrl("/2/files/create_folder"), PathArgument(pszPath), read));
    } catch (const std::string& e) {
        str_error = e;
        return -1;
    }
    std::unique_ptr<DropboxFile> entry(new DropboxFile(this));
    if (answer && entry->Parse(answer.get(), DropboxFile::Type_Folder) == 0) {
        if (pupEntry) *pupEntry = std::move(entry);
        return 0;
    }
    str_error = SyncRouteText(read);
    SKY_DIAG("create_folder %s\n", str_error.c_str());
    const int rc = SyncRouteResult(read);
    if (rc == -EEXIST && !read.error.TagPathStartsWith("path/conflict/folder")) return -ENOTDIR;
    return rc;
}

int DropboxFSM::Remove(const char* pszPath, std::string& str_error) {
    if (!pszPath) return -EINVAL;
    JsonPtr answer;
    int rc = -1;
    try {
        answer.reset(_delete(pszPath));
        if (!answer) DBX_THROW("Null Response Json");
        DropboxFile entry(this);
        if (entry.Parse(answer.get(), DropboxFile::Type_Unknow) == 0) {
            rc = 0;
        } else if (ReadServiceError(answer.get()).TagPathStartsWith("path_lookup/not_found")) {
            SKY_DIAG("File not_found %s\n", pszPath);
            rc = 0;
        } else if (TokenMissingOrExpired(ReadServiceError(answer.get()))) {
            str_error = "token missing or expired";
            rc = kTokenRefused;
        }
    } catch (const std::string& e) {
        str_error = e;
        rc = -1;
    }
    SKY_DIAG("delete: %s\n", JsonText(answer.get()));
    return rc;
}

int DropboxFSM::SetTempDir(const char* pszDir) {
    if (!pszDir || !*pszDir) return -EINVAL;
    // The default mode, narrowed by the creation mask.
    int rc = sky::MakeDirs(pszDir, 0777);
    // MakeDirs reports a negative errno value, hence the sign change for strerror.
    if (rc != 0) {
        SKY_DIAG("SetTempDir: cannot create %s: %s\n", pszDir, strerror(-rc));
        return -1;
    }
    // A folder that already existed may still be closed to this process. Creating files in it
    // needs search permission as well as write.
    if (access(pszDir, R_OK | W_OK | X_OK) != 0) {
        SKY_DIAG("access error %s\n", strerror(errno));
        return -1;
    }
    // Stored only after both checks pass, so a refused folder leaves the earlier setting in place.
    strTempPath = pszDir;
    return 0;
}

// Returns unlink's own result: -1 with the cause in errno, not a negative error code.
int DropboxFSM::CleanTempFile(const char* pszFilePath) { return unlink(pszFilePath); }
