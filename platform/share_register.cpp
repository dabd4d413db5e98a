// Which shares each application uses, and paths for replacing a file.
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform_config.h"
#include "plinth.h"
#include "sys_result.h"

namespace {

const char kRegisterFile[] = SKYLOFT_PLATFORM_STATE_DIR "/share_register.json";

// Only the last folder of the path is made, so its parent must exist already. A second call is
// fine, since EEXIST counts as success.
int EnsureStateDir() {
    if (mkdir(SKYLOFT_PLATFORM_STATE_DIR, 0755) == 0 || errno == EEXIST) return 0;
    return sky::ErrnoResult();
}

}  // namespace

// The lock is taken before the register is read and released after it is written, so the whole
// change happens under it. An iCount of 0 is valid, even with a null ppszNames, and passes on an
// empty list.
int Set_Share_Register(const char* pszTag, int iCount, const char* const* ppszNames) {
    if (!pszTag || !*pszTag || iCount < 0 || (iCount > 0 && !ppszNames)) return -EINVAL;
    int rc = EnsureStateDir();
    if (rc != 0) return rc;
    int fd = -1;
    rc = Get_File_Lock(kRegisterFile, 15000, &fd);
    if (rc != 0) return rc;

    json_object* doc = access(kRegisterFile, F_OK) == 0 ? Json_From_File(kRegisterFile) : Json_Dict_Init();
    if (!doc || !json_object_is_type(doc, json_type_object)) {
        json_object_put(doc);
        Release_File_Lock(fd);
        return -EINVAL;
    }
    json_object* list = Json_List_Init();
    for (int i = 0; i < iCount && rc == 0; ++i) rc = Json_List_Add_Str(list, ppszNames[i]);
    // The list is released here only when a name could not be added, because then it was never
    // handed to doc.
    if (rc == 0) rc = Json_Dict_Add_List(doc, pszTag, list);
    else json_object_put(list);
    if (rc == 0) rc = Json_To_File(kRegisterFile, doc);
    json_object_put(doc);
    Release_File_Lock(fd);
    return rc;
}

// Only the folder goes through realpath, so the file itself need not exist and a link in the last
// component is not followed. For "/srv/link/a.txt", with link leading to /srv/data, the first call
// in process 42 gives "/srv/data/a.txt" and "/srv/data/.a.txt.42.0.tmp". The caller frees both
// strings.
int Prepare_Update_Paths(const char* pszPath, char** ppszReal, char** ppszTemp) {
    if (!pszPath || !*pszPath || !ppszReal || !ppszTemp) return -EINVAL;
    *ppszReal = *ppszTemp = nullptr;
    std::string path = pszPath;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (!realpath(dir.c_str(), resolved)) return sky::ErrnoResult();
    std::string real = std::string(resolved) + (strcmp(resolved, "/") == 0 ? "" : "/") + base;

    // The process id separates processes and the counter separates calls within one, threads
    // included.
    static std::atomic<unsigned> counter{0};
    char suffix[64];
    snprintf(suffix, sizeof suffix, ".%ld.%u.tmp", static_cast<long>(getpid()), counter++);
    std::string tmp = real.substr(0, real.size() - base.size()) + "." + base + suffix;

    *ppszReal = strdup(real.c_str());
    *ppszTemp = strdup(tmp.c_str());
    if (!*ppszReal || !*ppszTemp) {
        free(*ppszReal);
        free(*ppszTemp);
        *ppszReal = *ppszTemp = nullptr;
        return -ENOMEM;
    }
    return 0;
}
