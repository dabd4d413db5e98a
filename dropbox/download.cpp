// Downloads into a temporary file named by the SHA-1 of the identifier.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"
#include "plinth.h"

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

void SetTimes(const std::string& str_path, DropboxFile& entry) {
    struct timespec times[2];
    times[0].tv_sec = entry.tSTime;  // access: server-modified
    times[0].tv_nsec = 0;
    times[1].tv_sec = entry.getTime();  // modification: client-modified
    times[1].tv_nsec = 0;
    if (utimensat(AT_FDCWD, str_path.c_str(), times, 0) != 0) {
        const char* text = strerror(errno);
        SKY_DIAG("utime error %s\n", text);
        DBX_THROW(text);
    }
}

}  // namespace

json_object* DropboxFSM::download(std::string str_path, std::string str_rev, FILE* pFileDownload,
                                  ProgressStatus* pProgress) {
    JsonPtr arg(json_object_new_object());
    json_object_object_add(arg.get(), "path", json_object_new_string(str_path.c_str()));
    if (!str_rev.empty()) json_object_object_add(arg.get(), "rev", json_object_new_string(str_rev.c_str()));
    return ApiDownloadRequest(ContentUrl("/2/files/download"), json_object_to_json_string(arg.get()),
                              pFileDownload, pProgress);
}

int DropboxFSM::Get(const char* pszFileID, ProgressStatus* pPercent, std::unique_ptr<DropboxFile>* pupFileInfo,
                    char** ppszPath, std::string& str_error) {
    std::unique_ptr<DropboxFile> entry(new DropboxFile(this));
    sky::UniqueFile file;
    JsonPtr answer;
    int rc = 0;
    try {
        if (!pPercent || !pszFileID || !ppszPath) DBX_THROW("NULL argument");
        *ppszPath = nullptr;
        if (pupFileInfo) pupFileInfo->reset();
        std::string str_temp = strTempPath + "/" + Sha1Hex(pszFileID);
        file.reset(fopen64(str_temp.c_str(), "wb"));
        if (!file) DBX_THROW(strerror(errno));
        answer.reset(download(pszFileID, "", file.get(), pPercent));
        if (!answer) {
            // No metadata: the body, an error document as a rule, is in the file.
            fflush(file.get());
            answer.reset(Json_From_File(str_temp.c_str()));
            if (!answer) DBX_THROW("");
            rc = -1;
        }
        if (const char* summary = StringMember(answer.get(), "error_summary")) {
            if (TokenMissingOrExpired(ReadServiceError(answer.get()))) rc = -ENOKEY;
            DBX_THROW(summary);
        }
        if (entry->Parse(answer.get(), DropboxFile::Type_File) != 0) {
            SKY_DIAG("Parse error %s\n", JsonText(answer.get()));
            DBX_THROW("");
        }
        // A full disk may show only when the last buffered bytes go out.
        if (fclose(file.release()) != 0) DBX_THROW(strerror(errno));
        SetTimes(str_temp, *entry);
        SKY_DIAG("download: %s\n", JsonText(answer.get()));
        SKY_DIAG("temp file: %s\n", str_temp.c_str());
        *ppszPath = strdup(str_temp.c_str());
        if (pupFileInfo) *pupFileInfo = std::move(entry);
    } catch (const std::string& e) {
        str_error = e;
        if (rc != -ENOKEY) rc = -1;
    }
    return rc;
}
