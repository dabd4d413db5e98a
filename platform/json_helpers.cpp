// Thin helpers over json-c; the handles are json-c objects throughout.
#include <fcntl.h>
#include <json-c/json.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plinth.h"
#include "sys_result.h"

namespace {

// 64 * 1048576 = 67108864 bytes, so a file's length fits the int that ParseWhole passes to json-c.
constexpr size_t kMaxJsonFile = 64u << 20;

// Parses exactly one document; trailing text other than white space fails.
json_object* ParseWhole(const char* text, size_t len) {
    json_tokener* tok = json_tokener_new();
    if (!tok) return nullptr;
    json_object* obj = json_tokener_parse_ex(tok, text, static_cast<int>(len));
    // A document cut short gives no object, and json-c represents the literal null as a null
    // pointer, so both fail here.
    bool ok = obj && json_tokener_get_error(tok) == json_tokener_success;
    if (ok) {
        // Scans from where the parser stopped: a newline after "{}" passes, while "{} x" or a
        // trailing NUL clears ok.
        for (size_t i = tok->char_offset; i < len; ++i)
            if (!isspace(static_cast<unsigned char>(text[i]))) ok = false;
    }
    json_tokener_free(tok);
    if (!ok) {
        // With trailing text obj is a complete object and must be released; json_object_put
        // accepts null for the other failures.
        json_object_put(obj);
        return nullptr;
    }
    return obj;
}

// "a.json" gives ".", "/a.json" gives "/" and "/etc/a.json" gives "/etc".
std::string DirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A rename changes the folder, not the file, so the new name needs its own fsync to last through a
// power loss.
int SyncDir(const std::string& dir) {
    sky::UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return sky::ErrnoResult();
    return fsync(fd.get()) == 0 ? 0 : sky::ErrnoResult();
}

}  // namespace

json_object* Json_From_File(const char* pszPath) {
    if (!pszPath) return nullptr;
    // O_NONBLOCK: a FIFO in a user's folder must not hang the reader.
    sky::UniqueFd fd(open(pszPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return nullptr;
    struct stat st;
    // Checks the opened descriptor, not the path, so the file tested is the file read.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    std::string text;
    if (sky::ReadAll(fd.get(), kMaxJsonFile, text) != 0) return nullptr;
    return ParseWhole(text.data(), text.size());
}

json_object* Json_From_String(const char* pszText) {
    if (!pszText) return nullptr;
    return ParseWhole(pszText, strlen(pszText));
}

json_object* Json_From_Text(const char* pszText, size_t iLen) {
    if (!pszText) return nullptr;
    return ParseWhole(pszText, iLen);
}

int Json_To_File(const char* pszPath, json_object* pJson) {
    if (!pszPath || !pJson) return -EINVAL;
    const std::string path = pszPath;
    const char* text = json_object_to_json_string_ext(pJson, JSON_C_TO_STRING_PRETTY);
    if (!text) return -ENOMEM;

    // The temporary file sits in the target's folder because rename cannot cross file systems:
    // "/etc/a.json" gives "/etc/.a.json.XXXXXX", whose X's mkostemp fills in.
    std::string tmp = DirOf(path) + "/." + BaseOf(path) + ".XXXXXX";
    sky::UniqueFd fd(mkostemp(&tmp[0], O_CLOEXEC));
    if (!fd.valid()) return sky::ErrnoResult();

    struct stat old;
    // lstat does not follow a link, so a link at the path counts as no old file, and the rename
    // replaces the link itself.
    bool keep = lstat(pszPath, &old) == 0 && S_ISREG(old.st_mode);
    int rc = sky::WriteAll(fd.get(), text, strlen(text));
    // mkostemp creates the file as 0600, so the mode is set in either case; 07777 drops the file
    // type bits.
    if (rc == 0 && fchmod(fd.get(), keep ? (old.st_mode & 07777) : 0644) != 0) rc = sky::ErrnoResult();
    if (rc == 0 && keep && geteuid() == 0 && fchown(fd.get(), old.st_uid, old.st_gid) != 0)
        rc = sky::ErrnoResult();
    // The contents must reach the disk before the rename, or a crash could leave the target's name
    // on an incomplete file.
    if (rc == 0 && fsync(fd.get()) != 0) rc = sky::ErrnoResult();
    if (rc == 0 && close(fd.release()) != 0) rc = sky::ErrnoResult();
    if (rc == 0 && rename(tmp.c_str(), pszPath) != 0) rc = sky::ErrnoResult();
    if (rc != 0) {
        unlink(tmp.c_str());
        return rc;
    }
    // The new file is already in place, so this result does not change the return value.
    SyncDir(DirOf(path));
    return 0;
}

const char* Json_To_String(json_object* pJson) { return json_object_to_json_string(pJson); }

json_object* Json_Dict_Init() { return json_object_new_object(); }

json_object* Json_List_Init() { return json_object_new_array(); }

// The list found still belongs to pDict, so callers must not free it. A missing key and a value
// that is not an array both give -ENOENT.
int Json_Dict_Find_List(json_object* pDict, const char* pszKey, json_object** ppList) {
    if (!pDict || !pszKey || !ppList) return -EINVAL;
    json_object* v = nullptr;
    if (!json_object_is_type(pDict, json_type_object) || !json_object_object_get_ex(pDict, pszKey, &v) ||
        !json_object_is_type(v, json_type_array))
        return -ENOENT;
    *ppList = v;
    return 0;
}

// Takes over pValue: on success the dictionary owns it, and on -EINVAL it is released here. An
// existing key has its old value replaced.
static int DictAdd(json_object* pDict, const char* pszKey, json_object* pValue) {
    if (!pDict || !pszKey || !json_object_is_type(pDict, json_type_object)) {
        json_object_put(pValue);
        return -EINVAL;
    }
    return json_object_object_add(pDict, pszKey, pValue) == 0 ? 0 : -ENOMEM;
}

int Json_Dict_Add_List(json_object* pDict, const char* pszKey, json_object* pList) {
    return DictAdd(pDict, pszKey, pList);
}

int Json_Dict_Add_Dict(json_object* pDict, const char* pszKey, json_object* pObject) {
    return DictAdd(pDict, pszKey, pObject);
}

int Json_List_Size(json_object* pList) {
    if (!json_object_is_type(pList, json_type_array)) return 0;
    return static_cast<int>(json_object_array_length(pList));
}

// The child stays owned by the list; an index past the end gives null.
json_object* Json_List_Child(json_object* pList, int iIndex) {
    if (!json_object_is_type(pList, json_type_array) || iIndex < 0) return nullptr;
    return json_object_array_get_idx(pList, static_cast<size_t>(iIndex));
}

const char* Json_Get_String(json_object* pJson) {
    // Without this check json-c would turn other types into text, such as the number 5 into "5".
    if (!json_object_is_type(pJson, json_type_string)) return nullptr;
    return json_object_get_string(pJson);
}

int Json_List_Add_Str(json_object* pList, const char* pszText) {
    if (!pszText || !json_object_is_type(pList, json_type_array)) return -EINVAL;
    json_object* s = json_object_new_string(pszText);
    if (!s) return -ENOMEM;
    if (json_object_array_add(pList, s) != 0) {
        // The array takes ownership only when the add succeeds.
        json_object_put(s);
        return -ENOMEM;
    }
    return 0;
}

// Drops one reference; the object and its children go when the last one is dropped.
void Json_Free(json_object* pJson) { json_object_put(pJson); }
