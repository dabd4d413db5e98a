// The settings record itself: defaults, the user's default sync folder and
// the document built from the record.
#include "onedrive_setting.h"

#include <json-c/json.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "diag.h"
#include "plinth.h"

namespace {

const int kCurrentVersion = 2;

// realpath with a null buffer returns malloc memory, so its owner must release it with free, not
// delete.
struct FreeDeleter {
    void operator()(char* p) const { free(p); }
};

// Replaces an owned heap string; false when the copy could not be made.
bool Assign(char*& pszField, const std::string& value) {
    // The copy is made before the old string is freed, so a failed strdup leaves the field with
    // its old, still valid value.
    char* copy = strdup(value.c_str());
    if (!copy) return false;
    free(pszField);
    pszField = copy;
    return true;
}

// The returned array belongs to the caller, who passes it on to the document. Each new string is
// handed to the array in turn, so nothing here is put. Elements follow the set's sorted order, and
// an empty set gives [], which SetJson accepts where it requires an array.
json_object* StringArray(const std::set<std::string>& set) {
    json_object* array = json_object_new_array();
    if (!array) return nullptr;
    for (const std::string& s : set) json_object_array_add(array, json_object_new_string(s.c_str()));
    return array;
}

}  // namespace

// Both paths start null: the destructor and Assign may free them as they are, and GetJson refuses
// the record until SetDefault or SetJson has set them.
Onedrive_Setting::Onedrive_Setting()
    : pszLocalRoot(nullptr),
      pszLocalRootPath(nullptr),
      iUploadLimit(0),
      iDownloadLimit(0),
      bEnableDownload(true),
      bEnableUpload(true),
      bDeleteLocal(false),
      bDeleteRemote(false),
      iFileSizeLimit(0),
      iVersion(kCurrentVersion),
      iDeleteGuard(kDeleteGuardDefault) {}

Onedrive_Setting::~Onedrive_Setting() {
    free(pszLocalRoot);
    free(pszLocalRootPath);
    listExExtendName.clear();
    listUserDefExtendName.clear();
    listExPath.clear();
}

int Onedrive_Setting::SetDefault(const char* pszUser) {
    char szHome[4096];
    if (!pszUser || Plinth_Get_Shared_Folder_Path("Home", pszUser, sizeof szHome, szHome, nullptr) < 0) {
        SKY_DIAG("Get Get_Share_Path_Adv %s error\n", pszUser ? pszUser : "(null)");
        return -EINVAL;
    }
    char szVirtual[4096];
    if (Get_Virtual_Path_From_Abs_Path(4, szHome, sizeof szVirtual, szVirtual) < 0) {
        SKY_DIAG("Get_Virtual_Path_From_Abs_Path %s error\n", szHome);
        return -EINVAL;
    }
    // If realpath fails below, the record is left without a sync folder, and GetJson then returns
    // -EINVAL.
    free(pszLocalRoot);
    pszLocalRoot = nullptr;
    // Only the home folder has to exist, as the default folder's name is appended afterwards. A
    // home that resolves to /vol/homes/ann gives /vol/homes/ann/skyloft-dropbox.
    std::unique_ptr<char, FreeDeleter> resolved(realpath(szHome, nullptr));
    if (!resolved) {
        // errno is kept before the diagnostics can change it, and a zero becomes ENOENT so that
        // the result stays negative.
        int err = errno ? errno : ENOENT;
        SKY_DIAG("Get realpath error %s\n", strerror(err));
        SKY_DIAG("Get pszHome %s\n", szHome);
        SKY_DIAG("Get SZ_NAME_DEFDIR %s\n", SZ_NAME_DEFDIR);
        return -err;
    }
    const std::string absolute = std::string(resolved.get()) + "/" SZ_NAME_DEFDIR;
    if (!Assign(pszLocalRoot, std::string(szVirtual) + "/" SZ_NAME_DEFDIR) || !Assign(pszLocalRootPath, absolute))
        return -ENOMEM;
    SKY_DIAG("Get realpath %s\n", pszLocalRootPath);
    iVersion = kCurrentVersion;
    return 0;
}

// The caller's pointer is null on every failure. Each json_object_object_add hands its new value
// to doc, so the caller's single put releases the whole tree. The version is written as the record
// holds it: one loaded as 1 stays 1 unless SetVersion or SetDefault changes it.
int Onedrive_Setting::GetJson(json_object** ppJsonOut) {
    if (!ppJsonOut) return -EINVAL;
    *ppJsonOut = nullptr;
    if (!pszLocalRoot || !pszLocalRootPath) {
        SKY_DIAG("Null param\n");
        return -EINVAL;
    }
    json_object* doc = json_object_new_object();
    if (!doc) return -ENOMEM;
    json_object_object_add(doc, "local_root", json_object_new_string(pszLocalRoot));
    json_object_object_add(doc, "size_limit", json_object_new_int64(static_cast<int64_t>(iFileSizeLimit)));
    json_object_object_add(doc, "upload_limit", json_object_new_int(iUploadLimit));
    json_object_object_add(doc, "download_limit", json_object_new_int(iDownloadLimit));
    json_object_object_add(doc, "upload", json_object_new_boolean(bEnableUpload));
    json_object_object_add(doc, "download", json_object_new_boolean(bEnableDownload));
    json_object_object_add(doc, "delete_remote", json_object_new_boolean(bDeleteRemote));
    json_object_object_add(doc, "delete_local", json_object_new_boolean(bDeleteLocal));
    json_object_object_add(doc, "version", json_object_new_int(iVersion));
    json_object_object_add(doc, "filter_extname", StringArray(listExExtendName));
    json_object_object_add(doc, "user_def_extname", StringArray(listUserDefExtendName));
    json_object_object_add(doc, "filter_path", StringArray(listExPath));
    // Written only when set, so that a file without it keeps its layout.
    if (iDeleteGuard != kDeleteGuardDefault)
        json_object_object_add(doc, "delete_guard", json_object_new_int64(iDeleteGuard));
    *ppJsonOut = doc;
    return 0;
}
