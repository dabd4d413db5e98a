/*
 * Fills an Identity in steps that each need the one before: the account entry gives the name, the
 * name gives the home path, and the home gives the folder descriptors. The first failing step ends
 * the work with its code and leaves earlier fields set, so the result is usable only after 0.
 */
#include "identity.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "plinth.h"
#include "user_conf.h"
#include "user_files.h"

namespace sky::sync {

namespace {

int UserOfUid(uid_t uid, Identity& out) {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit, so the buffer starts at 16384 then; each ERANGE
    // doubles it, to 32768, 65536 and on.
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    int rc;
    while ((rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE) buf.resize(buf.size() * 2);
    if (rc != 0) return -rc;
    // A missing entry is reported as success with a null result, so rc alone does not show it.
    if (!found) return -ENOENT;
    out.user = pw.pw_name;
    out.uid = pw.pw_uid;
    out.gid = pw.pw_gid;
    return 0;
}

int HomeOf(Identity& out) {
    char path[4096];
    int len = 0;
    int rc = Plinth_Get_Shared_Folder_Path("Home", out.user.c_str(), sizeof path, path, &len);
    if (rc != 0) return rc;
    out.home.assign(path, static_cast<size_t>(len));
    out.conf_path = conf::DirPath(out.home);
    return 0;
}

int OpenConfDir(Identity& out) {
    out.home_dir.reset(open(out.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!out.home_dir.valid()) return ErrnoResult();
    return Open_Conf_Dir_At(out.home_dir.get(), out.uid, true, out.conf_dir);
}

}  // namespace

int LoadIdentity(Identity& out) {
    const uid_t uid = getuid();
    if (uid == 0 || geteuid() == 0) return -EPERM;
    int rc = UserOfUid(uid, out);
    if (rc != 0) return rc;
    rc = HomeOf(out);
    if (rc != 0) return rc;
    return OpenConfDir(out);
}

}  // namespace sky::sync
