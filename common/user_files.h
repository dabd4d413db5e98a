// Opening a user's configuration folder and the files in it without ever
// following a link the user may have planted. The controller does this as
// root for any user; the daemon, running as its user, does the same with
// its own uid as the owner to check.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "sys_result.h"

struct UserConfDir {
    sky::UniqueFd fd;  // the configuration folder
    uid_t uid = 0;
    gid_t gid = 0;
};

// Token files and pid files are far smaller than this.
constexpr size_t kUserFileLimit = 64 * 1024;

// Opens the configuration folder inside the open home folder iHomeFd
// without following links. With bRequireOwner the folder must belong to
// `uid`. Negative errno on failure: -2 when missing, -13 when a link or
// something other than a folder stands there, or it is someone else's.
int Open_Conf_Dir_At(int iHomeFd, uid_t uid, bool bRequireOwner, sky::UniqueFd& out);

// Opens "<home>/.skyloft-dropbox" of the user whose home folder is pszHome,
// with the user's ids from the account database, as Open_Conf_Dir_At does.
int Open_User_Conf_Dir(const char* pszUser, const char* pszHome, bool bRequireOwner, UserConfDir& out);

// Opens a sub-folder of an open folder the same way; the name must be a
// single path component.
int Open_Sub_Dir(int iDirFd, const char* pszName, uid_t uid, sky::UniqueFd& out);

// Reads a regular file that is not a link and belongs to `uid`, at most
// iLimit bytes. Negative errno on failure (-2 missing, -13 link, foreign or
// not a regular file, -27 larger than iLimit).
int Read_User_File(int iDirFd, const char* pszName, uid_t uid, std::string& out, size_t iLimit = kUserFileLimit);

// The same check, then the last iLast bytes of the file (all of a smaller
// one): for a log that grows without a limit.
int Read_User_File_Tail(int iDirFd, const char* pszName, uid_t uid, size_t iLast, std::string& out);

// Replaces `pszName` in the folder with a new file holding `text`: written
// to a fresh temporary name (mode 0600 from the start, never through a
// link), given to uid:gid with iMode, then renamed over the old entry (a
// link standing there is replaced, not followed). bChown false keeps the
// writer's owner.
int Write_User_File(int iDirFd, const char* pszName, const std::string& text, uid_t uid, gid_t gid, bool bChown,
                    mode_t iMode);
