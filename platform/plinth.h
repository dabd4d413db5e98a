// The NAS platform services the product relies on: users, shares, virtual
// paths, cross-process locks and thin JSON helpers over json-c.
//
// This folder is the only place that knows how the platform stores its
// state; a port to a real NAS replaces it and nothing else. Every result is
// 0 (or a non-negative value where said) on success and a negative errno
// value on failure. Every descriptor opened here is close-on-exec.
#pragma once

#include <sys/types.h>

struct json_object;

// ---- users -----------------------------------------------------------------

// The user's numeric user id and primary group id from the account database.
int Plinth_Get_User_Ids(const char* pszUser, uid_t* pUid, gid_t* pGid);

// The absolute path of a share's folder. The share "Home" is per user: the
// homes root, "/" and the user name, when that folder exists. `piLen` may be
// null. -ENAMETOOLONG when the buffer is too small.
int Plinth_Get_Shared_Folder_Path(const char* pszShare, const char* pszUser, int iSize, char* pszBuf,
                                  int* piLen);

// ---- shares and virtual paths ----------------------------------------------

// A share's record. Only the fields below exist on this platform.
struct _smb_share_ {
    char szName[256];
    char szPath[4096];
    int bRecycleBin;
    _smb_share_* pNext;
};

// Virtual paths are "/" + share name + the rest of the path below the share.
// Both directions reject paths outside every share and paths with "." or ".."
// components. `iMode` is accepted for compatibility; only 4 (share-relative)
// is defined.
int Get_Virtual_Path_From_Abs_Path(int iMode, const char* pszAbs, int iSize, char* pszBuf);
int Get_Abs_Path_From_Virtual_Path(const char* pszVirtual, int iSize, char* pszBuf);

// The name of the share that holds an absolute path (the deepest one when
// shares nest). `iKind` is accepted for compatibility.
int Get_Share_Name_From_Path(int iKind, const char* pszPath, int iSize, char* pszBuf);
int Get_Share_Name_From_Path(int iKind, const char* pszPath, char** ppszShare);

// The record of one share, released with Release_Share_List.
int Get_Samba_Share(const char* pszName, _smb_share_** pptShare);
// Every share's record, linked by pNext in the configuration's order (null
// for none), released with Release_Share_List.
int Get_Samba_Share_List(_smb_share_** pptShares);
void Release_Share_List(_smb_share_* ptShare);

// Records the complete list of shares an application (named by its tag) uses.
int Set_Share_Register(const char* pszTag, int iCount, const char* const* ppszNames);

// For a file about to be replaced: its resolved path and a fresh temporary
// path in the same folder (so a rename can replace it). Both heap strings.
int Prepare_Update_Paths(const char* pszPath, char** ppszReal, char** ppszTemp);

// ---- small files and descriptors -------------------------------------------

// Reads a whole small file (at most 1 MiB) into a NUL-terminated heap string.
// Negative with errno set on failure.
int Cache_Conf_File(const char* pszPath, char** ppszText);

// > 0 when the descriptor can be read within `iTimeoutMs` (0: never waits),
// 0 when not, negative on error.
int Is_FD_Ready_To_Read(int fd, int iTimeoutMs);

// ---- cross-process locks ---------------------------------------------------

// An exclusive lock named by any string (a path, usually). Waits at most
// `iTimeoutMs` milliseconds, sleeping between attempts. On success returns 0
// and the lock's descriptor; -ENOLCK when the wait ran out.
// The lock ends with Release_File_Lock or when the holder dies.
// The lock files (0600) live in a folder of the process's own user, mode
// 0700 (narrowed when wider); a folder of another owner, or a link or file
// in its place, is refused with a diagnostic and -EPERM.
int Get_File_Lock(const char* pszName, int iTimeoutMs, int* piFd);
// Accepts -1 (nothing held).
int Release_File_Lock(int fd);

// ---- JSON helpers (json-c objects) -----------------------------------------

// Null when the file is missing, unreadable, larger than 64 MiB or not a
// single JSON document.
json_object* Json_From_File(const char* pszPath);
json_object* Json_From_String(const char* pszText);
// Exactly one document in `iLen` bytes (an embedded NUL fails it).
json_object* Json_From_Text(const char* pszText, size_t iLen);
// Atomic: a temporary file beside the target, flushed, renamed over it; the
// target's mode and owner are kept. A crash leaves the old or the new file.
int Json_To_File(const char* pszPath, json_object* pJson);
// The text is owned by the document.
const char* Json_To_String(json_object* pJson);
json_object* Json_Dict_Init();
json_object* Json_List_Init();
int Json_Dict_Find_List(json_object* pDict, const char* pszKey, json_object** ppList);
int Json_Dict_Add_List(json_object* pDict, const char* pszKey, json_object* pList);
int Json_Dict_Add_Dict(json_object* pDict, const char* pszKey, json_object* pObject);
int Json_List_Size(json_object* pList);
json_object* Json_List_Child(json_object* pList, int iIndex);
// Null when the value is not a string.
const char* Json_Get_String(json_object* pJson);
int Json_List_Add_Str(json_object* pList, const char* pszText);
void Json_Free(json_object* pJson);
