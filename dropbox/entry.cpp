// Remote entries built from the service's metadata documents, and the
// display-case paths rebuilt through the path-case cache.
#include <cstring>
#include <ctime>

#include "dbx_internal.h"
#include "dropbox_api_v2.h"
#include "skyloft_util.h"

using namespace dbx;

const char* const DropboxFile::Key_Dot_Tag = ".tag";
const char* const DropboxFile::Key_ID = "id";
const char* const DropboxFile::Key_Name = "name";
const char* const DropboxFile::Key_Size = "size";
const char* const DropboxFile::Key_Client_Modified = "client_modified";
const char* const DropboxFile::Key_Server_Modified = "server_modified";
const char* const DropboxFile::Key_Rev = "rev";
const char* const DropboxFile::Key_Path_Lower = "path_lower";
const char* const DropboxFile::Key_Path_Display = "path_display";
const char* const DropboxFile::SZ_FM_TIME = "%Y-%m-%dT%H:%M:%S%z";
const char* const DropboxFile::Key_Content_Hash = "content_hash";

namespace {

// Hands GetDirname a copy, so the caller's path stays as it was whatever happens to the argument.
std::string DirOf(const std::string& str_path) {
    std::string copy = str_path;
    return GetDirname(copy);
}

// The root already ends in a slash, so it is special-cased: "/" and "a" give "/a", not "//a",
// while "/Docs" and "a" give "/Docs/a".
std::string Join(const std::string& str_parent, const std::string& str_name) {
    return str_parent == "/" ? "/" + str_name : str_parent + "/" + str_name;
}

// The date and time fields read as UTC; a zone in the text is not applied.
time_t ParseTime(const char* pszText) {
    struct tm tmTime;
    // strptime sets only the fields its format names; the rest must start from zero.
    memset(&tmTime, 0, sizeof tmTime);
    strptime(pszText, DropboxFile::SZ_FM_TIME, &tmTime);
    tmTime.tm_isdst = 0;
    // timegm rather than mktime, so the host's time zone has no influence: "2024-01-01T00:00:00Z"
    // becomes 1704067200.
    return timegm(&tmTime);
}

int TypeError() {
    SKY_DIAG("Type Error\n");
    return -1;
}

}  // namespace

// The manager is only referenced, never freed here, and may be null.
DropboxFile::DropboxFile(DropboxFSM* pDFSM)
    : pDropboxFSM(pDFSM), tSTime(0), tCTime(0), iSize(0), type(Type_Unknow) {}

DropboxFile::~DropboxFile() = default;

// The const char* getters point into the entry's own strings, so a result is good only until the
// entry is parsed again or destroyed.
const char* DropboxFile::getName() { return str_name.c_str(); }
long long DropboxFile::getSize() { return iSize; }
time_t DropboxFile::getTime() { return tCTime; }
long long DropboxFile::getModifiedTimeMS() { return static_cast<long long>(tCTime) * 1000; }
const char* DropboxFile::getParentPath() { return str_parent.c_str(); }
const char* DropboxFile::getFullPath() { return str_path.c_str(); }
const char* DropboxFile::getID() { return str_path.c_str(); }
bool DropboxFile::isFolder() { return type == Type_Folder; }
DropboxFile::Info_Type DropboxFile::getType() { return type; }
bool DropboxFile::isRegularFile() { return type != Type_Deleted; }
time_t DropboxFile::getCreatedTime() { return tSTime; }

// A type given by the caller wins without a look at the document; GetInto relies on this by
// passing Type_File. Otherwise an unknown tag is a failure, so a successful parse never leaves
// Type_Unknow.
int DropboxFile::ParseType(json_object* pJsonInfo, Info_Type d_type) {
    if (d_type != Type_Unknow) {
        type = d_type;
        return 0;
    }
    const char* tag = StringMember(pJsonInfo, Key_Dot_Tag);
    if (!tag) return TypeError();
    if (strcmp(tag, "file") == 0) type = Type_File;
    else if (strcmp(tag, "folder") == 0) type = Type_Folder;
    else if (strcmp(tag, "deleted") == 0) type = Type_Deleted;
    else return TypeError();
    return 0;
}

// Requires the name and the lower-case path. A missing id or display path is tolerated here;
// ResolvePaths decides whether it can do without the latter.
int DropboxFile::ParseNames(json_object* pJsonInfo) {
    const char* name = StringMember(pJsonInfo, Key_Name);
    if (!name) return TypeError();
    str_name = name;
    if (const char* id = StringMember(pJsonInfo, Key_ID)) str_id = id;
    const char* lower = StringMember(pJsonInfo, Key_Path_Lower);
    if (!lower) return TypeError();
    str_lower_path = lower;
    SKY_DIAG("lower_path %s\n", lower);
    const char* display = StringMember(pJsonInfo, Key_Path_Display);
    if (!display) {
        SKY_DIAG("Type Error %s\n", Key_Path_Display);
        // Emptied so that a path from an earlier Parse of this object is not taken for this
        // document's; ResolvePaths tests for empty.
        str_display_path.clear();
        return 0;
    }
    str_display_path = display;
    return 0;
}

// Sets str_path and str_parent from what ParseType and ParseNames stored, so it must run after
// both.
int DropboxFile::ResolvePaths() {
    // An entry without a manager has nobody to ask: it keeps the service's.
    if (!pDropboxFSM || !pDropboxFSM->bCheckPathCase) {
        if (str_display_path.empty()) return TypeError();
        str_path = str_display_path;
        str_parent = DirOf(str_display_path);
        return 0;
    }
    // Only the parent needs resolving, since the document gives the entry's own name: for
    // "/docs/a.txt" named "A.txt", "/docs" resolves to "/Docs" and the path becomes "/Docs/A.txt".
    int rc = pDropboxFSM->GetPathFromLower(DirOf(str_lower_path), str_parent);
    // A deleted entry may have lost its parent folder too, so for it a failed lookup is not fatal
    // and the document's own paths serve below, display case first.
    if (rc != 0 && type != Type_Deleted) {
        SKY_DIAG("GetPathFromLower Error \n");
        return rc;
    }
    if (rc != 0 && !str_display_path.empty()) {
        SKY_DIAG("Use str_display_path\n");
        str_parent = DirOf(str_display_path);
    } else if (rc != 0) {
        SKY_DIAG("Use str_lower_path\n");
        str_parent = DirOf(str_lower_path);
    }
    str_path = Join(str_parent, str_name);
    return 0;
}

int DropboxFile::ParseFileMembers(json_object* pJsonInfo) {
    json_object* size = TypedMember(pJsonInfo, Key_Size, json_type_int);
    if (!size) return TypeError();
    // Read as 64 bits, so sizes beyond 2 GiB are kept whole.
    iSize = json_object_get_int64(size);
    const char* client = StringMember(pJsonInfo, Key_Client_Modified);
    if (!client) return TypeError();
    tCTime = ParseTime(client);
    const char* server = StringMember(pJsonInfo, Key_Server_Modified);
    if (!server) return TypeError();
    tSTime = ParseTime(server);
    const char* rev = StringMember(pJsonInfo, Key_Rev);
    if (!rev) return TypeError();
    str_rev = rev;
    // Optional: documents of older answers carry none.
    if (const char* hash = StringMember(pJsonInfo, Key_Content_Hash)) str_content_hash = hash;
    return 0;
}

// Each step runs only while rc is 0, and the file members are read for files alone. A failure can
// leave the entry partly filled, so callers should drop it, as GetInto does.
int DropboxFile::Parse(json_object* pJsonInfo, Info_Type d_type) {
    SKY_DIAG("Start parse\n");
    int rc = 0;
    if (!pJsonInfo) {
        SKY_DIAG("Get Null Parameter\n");
        rc = -EINVAL;
    }
    if (rc == 0) rc = ParseType(pJsonInfo, d_type);
    if (rc == 0) rc = ParseNames(pJsonInfo);
    if (rc == 0) rc = ResolvePaths();
    if (rc == 0 && type == Type_File) rc = ParseFileMembers(pJsonInfo);
    if (rc != 0) {
        SKY_DIAG("construct fileinfo error\n");
        SKY_DIAG("construct fileinfo %s\n", JsonPretty(pJsonInfo));
    }
    SKY_DIAG("End parse\n");
    return rc;
}

// ---- display-case paths ----------------------------------------------------

json_object* DropboxFSM::get_metadata(std::string str_path) {
    return ApiJsonRequest(RpcUrl("/2/files/get_metadata"), PathArgument(str_path));
}

// Answers from the root or the cache, and otherwise recurses through ResolveUncached, one folder
// up each time, until one of the two matches. On failure str_path is left unchanged.
int DropboxFSM::GetPathFromLower(std::string str_lower_path, std::string& str_path) {
    if (str_lower_path == "/") {
        str_path = "/";
        return 0;
    }
    {
        // Held for the lookup only: ResolveUncached calls back into this method, which locks
        // again, and it waits for network requests.
        Lock guard(&mutex);
        auto it = map_lower_path.find(str_lower_path);
        if (it != map_lower_path.end()) {
            str_path = it->second;
            return 0;
        }
    }
    return ResolveUncached(str_lower_path, str_path);
}

// Resolves the parent first, then asks the service for this folder's name. With nothing cached,
// "/a/b/c" costs three requests; "/a/b/d" afterwards costs one, as "/a/b" is then known.
int DropboxFSM::ResolveUncached(const std::string& str_lower_path, std::string& str_path) {
    std::string str_parent_lower = DirOf(str_lower_path);
    // Only an absolute path walks up to "/"; anything else would never end.
    if (str_lower_path.empty() || str_lower_path[0] != '/' || str_parent_lower.empty() ||
        str_parent_lower == str_lower_path) {
        SKY_DIAG("GetPathFromLower bad path '%s'\n", str_lower_path.c_str());
        return -1;
    }
    std::string str_parent;
    int rc = GetPathFromLower(str_parent_lower, str_parent);
    if (rc != 0) {
        SKY_DIAG("GetPathFromLower error %s\n", str_parent_lower.c_str());
        return rc;
    }
    JsonPtr answer;
    try {
        answer.reset(get_metadata(str_lower_path));
    } catch (const std::string& e) {
        SKY_DIAG("Get name from get_metadata error %s\n", e.c_str());
        return -1;
    }
    // A null answer or an error document without a name ends here as well. Nothing is cached on
    // failure, so a later call asks again.
    const char* name = StringMember(answer.get(), "name");
    if (!name) {
        SKY_DIAG("get_metadata '%s'\n", JsonText(answer.get()));
        return -1;
    }
    std::string str_found = Join(str_parent, name);
    {
        Lock guard(&mutex);
        // Another thread may have stored the same path meanwhile; the assignment simply replaces
        // its entry.
        map_lower_path[str_lower_path] = str_found;
    }
    str_path = str_found;
    return 0;
}
