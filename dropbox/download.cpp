// Downloads into a temporary file: Get's named by the SHA-1 of the identifier, GetAt's by the caller.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "content_follower.h"
#include "dbx_internal.h"
#include "dropbox_api_v2.h"
#include "plinth.h"
#include "sys_result.h"

using namespace dbx;

namespace {

// 40 upper-case hex digits of the SHA-1 of the identifier's bytes.
std::string Sha1Hex(const char* pszText) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(pszText, strlen(pszText), digest, &len, EVP_sha1(), nullptr)) DBX_THROW("SHA-1 error");
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < len; ++i) {
        snprintf(byte, sizeof byte, "%02X", digest[i]);
        hex += byte;
    }
    return hex;
}

// Set on the open file, before it is closed: its name may lead elsewhere by then.
void SetTimes(int fd, DropboxFile& entry) {
    struct timespec times[2];
    times[0].tv_sec = entry.tSTime;  // access: server-modified
    times[0].tv_nsec = 0;
    times[1].tv_sec = entry.getTime();  // modification: client-modified
    times[1].tv_nsec = 0;
    if (futimens(fd, times) != 0) {
        const char* text = strerror(errno);
        SKY_DIAG("utime error %s\n", text);
        DBX_THROW(text);
    }
}

// The temporary file, open at its end (bContinue) or new; iFrom is where
// the new bytes go. A new one is made afresh (whatever stood at its name
// is removed, never opened), 0600; one continued must be the caller's own
// regular file with no other link, so no one else's file is ever written.
FILE* OpenTemp(int iDirFd, const std::string& str_temp, bool bContinue, off64_t& iFrom) {
    if (!bContinue && unlinkat(iDirFd, str_temp.c_str(), 0) != 0 && errno != ENOENT) DBX_THROW(strerror(errno));
    const int iFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (bContinue ? 0 : O_EXCL);
    sky::UniqueFd fd(openat(iDirFd, str_temp.c_str(), iFlags, 0600));
    if (!fd.valid()) DBX_THROW(strerror(errno));
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) DBX_THROW("not a regular file");
    if (st.st_uid != geteuid() || st.st_nlink != 1) DBX_THROW("not a file of our own alone");
    iFrom = bContinue ? st.st_size : 0;
    if (!bContinue && ftruncate(fd.get(), 0) != 0) DBX_THROW(strerror(errno));
    if (lseek64(fd.get(), iFrom, SEEK_SET) < 0) DBX_THROW(strerror(errno));
    FILE* fp = fdopen(fd.get(), "wb");
    if (!fp) DBX_THROW(strerror(errno));
    fd.release();
    return fp;
}

// The document written after iFrom; with bCut it is cut off again, so that
// the file holds only content. Null when that part is no JSON.
json_object* TailDocument(FILE* fp, off64_t iFrom, bool bCut) {
    const size_t kCap = 64 * 1024;
    if (fflush(fp) != 0) DBX_THROW(strerror(errno));
    std::string text(kCap, '\0');
    ssize_t got = pread64(fileno(fp), &text[0], kCap, iFrom);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    if (bCut && ftruncate64(fileno(fp), iFrom) != 0) DBX_THROW(strerror(errno));
    return Json_From_String(text.c_str());
}

// The file holds the listed content: its size and, when listed, its hash.
// -EIO when it does not; the entry then gets the hash of what came.
int CheckContent(ContentFollower& follower, DropboxFile& entry, std::string& str_error) {
    uint64_t iBytes = 0;
    std::string hex;
    if (int rc = follower.Finish(hex, iBytes)) DBX_THROW(std::string("content hash: ") + strerror(-rc));
    if (iBytes != static_cast<uint64_t>(entry.iSize)) {
        str_error = "the download is not of the listed size";
        return -EIO;
    }
    if (!entry.str_content_hash.empty() && entry.str_content_hash != hex) {
        str_error = "the download does not match the listed content hash";
        return -EIO;
    }
    entry.str_content_hash = hex;
    return 0;
}

}  // namespace

json_object* DropboxFSM::download(std::string str_path, std::string str_rev, FILE* pFileDownload,
                                  ProgressStatus* pProgress, ContentFollower* pFollower) {
    JsonPtr arg(json_object_new_object());
    json_object_object_add(arg.get(), "path", json_object_new_string(str_path.c_str()));
    if (!str_rev.empty()) json_object_object_add(arg.get(), "rev", json_object_new_string(str_rev.c_str()));
    return ApiDownloadRequest(ContentUrl("/2/files/download"), json_object_to_json_string(arg.get()),
                              pFileDownload, pProgress, pFollower);
}

std::string DropboxFSM::TempPathFor(const char* pszFileID) { return strTempPath + "/" + Sha1Hex(pszFileID); }

int DropboxFSM::Get(const char* pszFileID, ProgressStatus* pPercent, std::unique_ptr<DropboxFile>* pupFileInfo,
                    char** ppszPath, std::string& str_error) {
    if (!ppszPath) {
        str_error = "NULL argument";
        return -1;
    }
    *ppszPath = nullptr;
    if (pupFileInfo) pupFileInfo->reset();
    std::string str_temp;
    try {
        if (!pszFileID) DBX_THROW("NULL argument");
        str_temp = TempPathFor(pszFileID);
    } catch (const std::string& e) {
        str_error = e;
        return -1;
    }
    int rc = GetInto(pszFileID, str_temp, false, pPercent, pupFileInfo, str_error);
    if (rc == 0) *ppszPath = strdup(str_temp.c_str());
    return rc;
}

int DropboxFSM::GetInto(const char* pszFileID, const std::string& str_temp, bool bContinue, ProgressStatus* pPercent,
                        std::unique_ptr<DropboxFile>* pupFileInfo, std::string& str_error) {
    return GetAt(pszFileID, AT_FDCWD, str_temp, bContinue, pPercent, pupFileInfo, str_error);
}

int DropboxFSM::GetAt(const char* pszFileID, int iDirFd, const std::string& str_temp, bool bContinue,
                      ProgressStatus* pPercent, std::unique_ptr<DropboxFile>* pupFileInfo, std::string& str_error) {
    std::unique_ptr<DropboxFile> entry(new DropboxFile(this));
    sky::UniqueFile file;
    JsonPtr answer;
    int rc = 0;
    off64_t iFrom = 0;
    try {
        if (!pPercent || !pszFileID) DBX_THROW("NULL argument");
        if (pupFileInfo) pupFileInfo->reset();
        file.reset(OpenTemp(iDirFd, str_temp, bContinue, iFrom));
        // Hashed as it comes: checking the file afterwards would read it all
        // again. A kept part is hashed meanwhile.
        ContentFollower follower(fileno(file.get()));
        follower.Expect(iFrom);
        follower.Written(iFrom);
        answer.reset(download(pszFileID, "", file.get(), pPercent, &follower));
        if (!answer) {
            // No metadata: the body, an error document as a rule, follows
            // what the file held; a continued file keeps only its content.
            answer.reset(TailDocument(file.get(), iFrom, bContinue));
            if (!answer) DBX_THROW("");
            rc = -1;
        }
        if (const char* summary = StringMember(answer.get(), "error_summary")) {
            if (TokenMissingOrExpired(ReadServiceError(answer.get()))) rc = kTokenRefused;
            DBX_THROW(summary);
        }
        if (entry->Parse(answer.get(), DropboxFile::Type_File) != 0) {
            SKY_DIAG("Parse error %s\n", JsonText(answer.get()));
            DBX_THROW("");
        }
        // Only content is checked: a document in its place (no metadata
        // header) goes on as before, to end in -1.
        if (rc == 0) {
            rc = CheckContent(follower, *entry, str_error);
            if (rc != 0) DBX_THROW(str_error);
        }
        // A full disk may show only when the last buffered bytes go out.
        if (fflush(file.get()) != 0) DBX_THROW(strerror(errno));
        SetTimes(fileno(file.get()), *entry);
        if (fclose(file.release()) != 0) DBX_THROW(strerror(errno));
        SKY_DIAG("download: %s\n", JsonText(answer.get()));
        SKY_DIAG("temp file: %s\n", str_temp.c_str());
        if (pupFileInfo) *pupFileInfo = std::move(entry);
    } catch (const std::string& e) {
        str_error = e;
        if (rc != kTokenRefused && rc != -EIO) rc = -1;
    }
    return rc;
}
