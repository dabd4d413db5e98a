// Opening a user's configuration folder and the files in it as root without
// ever following a link a user may have planted.
#pragma once

#include <sys/types.h>

#include <string>

#include "sys_result.h"

struct UserConfDir {
    sky::UniqueFd fd;  // the configuration folder
    uid_t uid = 0;
    gid_t gid = 0;
};

// Opens "<home>/.skyloft-dropbox" of the user whose home folder is pszHome
// without following links. With bRequireOwner the folder must belong to the
// user (-EACCES otherwise). Negative errno on failure (-2 when missing).
int Open_User_Conf_Dir(const char* pszUser, const char* pszHome, bool bRequireOwner, UserConfDir& out);

// Opens a sub-folder of an open folder the same way; the name must be a
// single path component.
int Open_Sub_Dir(int iDirFd, const char* pszName, uid_t uid, sky::UniqueFd& out);

// Reads a regular file that is not a link and belongs to `uid`, at most
// 64 KiB. Negative errno on failure (-2 missing, -13 link or foreign).
int Read_User_File(int iDirFd, const char* pszName, uid_t uid, std::string& out);

// Replaces `pszName` in the folder with a new file holding `text`: written
// to a fresh temporary name (mode 0600 from the start, never through a
// link), given to uid:gid with iMode, then renamed over the old entry (a
// link standing there is replaced, not followed). bChown false keeps it root's.
int Write_User_File(int iDirFd, const char* pszName, const std::string& text, uid_t uid, gid_t gid,
                    bool bChown, mode_t iMode);
