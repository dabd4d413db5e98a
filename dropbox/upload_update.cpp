// Commits that replace only the revision they were planned against: a file
// changed on the service since then becomes a conflict, never an overwrite.
#include "dropbox_api_v2.h"

int DropboxFSM::PutUpdate(const char* pszSourceFile, const char* pszFileID, std::string str_base_rev,
                          ProgressStatus* pPercent, std::unique_ptr<DropboxFile>* pupFileInfo,
                          std::string& str_error) {
    // Without a base the file is new here: "add" refuses what appeared meanwhile.
    U_Mode mode = str_base_rev.empty() ? Add : Update;
    return PutCommit(pszSourceFile, pszFileID, mode, str_base_rev, pPercent, pupFileInfo, str_error, nullptr, true);
}
