// One user's sync settings and their file, setting.json, in the user's
// configuration folder. The folder to sync is kept in both forms: the
// share-relative (virtual) path the user sees, which is what the file holds,
// and the absolute path derived from it on every read.
#pragma once

#include <cstdint>
#include <set>
#include <string>

struct json_object;

// The default sync folder inside the user's home folder.
#define SZ_NAME_DEFDIR "skyloft-dropbox"

class Onedrive_Setting {
public:
    Onedrive_Setting();
    ~Onedrive_Setting();
    Onedrive_Setting(const Onedrive_Setting&) = delete;
    Onedrive_Setting& operator=(const Onedrive_Setting&) = delete;

    // Points the record at <home>/skyloft-dropbox; limits, flags and lists
    // stay as they are.
    int SetDefault(const char* pszUser);
    uint64_t GetFileSizeLimit() { return iFileSizeLimit; }
    bool IsDownloadEnabled() { return bEnableDownload; }
    bool IsUploadEnabled() { return bEnableUpload; }
    bool IsLocalDeleteEnabled() { return bDeleteLocal; }
    bool IsRemoteDeleteEnabled() { return bDeleteRemote; }
    int GetUploadLimit() { return iUploadLimit; }
    int GetDownloadLimit() { return iDownloadLimit; }
    // The absolute path of the sync folder; the record keeps ownership.
    char* GetLocalRoot() { return pszLocalRootPath; }
    // Stops at the first unusable member: what was read before it stays
    // assigned. 0 or -22.
    int SetJson(json_object* pJsonConf);
    // A new document owned by the caller. 0 or -22 (no sync folder set).
    int GetJson(json_object** ppJsonOut);
    // 0; -2 when the file is unreadable or not JSON (record untouched); -22
    // from SetJson; -1 when it loaded but its format version is below 2.
    int Load(const char* pszConf);
    int Save(const char* pszConf);
    void SetVersion(int iVer) { iVersion = iVer; }
    int GetVersion() { return iVersion; }
    // Deletions one pass may carry before they are all held back for the
    // user to confirm; 0 for no guard, kDeleteGuardDefault when the file
    // names none (the daemon's own rule then).
    int64_t GetDeleteGuard() { return iDeleteGuard; }
    static constexpr int64_t kDeleteGuardDefault = -1;

    char* pszLocalRoot;
    char* pszLocalRootPath;
    int32_t iUploadLimit;
    int32_t iDownloadLimit;
    bool bEnableDownload;
    bool bEnableUpload;
    bool bDeleteLocal;
    bool bDeleteRemote;
    uint64_t iFileSizeLimit;
    int32_t iVersion;
    int64_t iDeleteGuard;
    std::set<std::string> listExExtendName;
    std::set<std::string> listUserDefExtendName;
    std::set<std::string> listExPath;
};
