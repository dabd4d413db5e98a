// The controller's per-user operations.
#pragma once

#include "sync_status.h"

#include <string>

// ---- home folder and the list of enabled users ----

// A newly allocated copy of the user's home folder path in *ppszHome.
int Get_Home_By_User(const char* pszUser, char** ppszHome);
// The same as a string; Get_Home_By_User's result.
int Get_Home_String(const char* pszUser, std::string& str_home);
int Check_User(const char* pszUser, bool* pbEnable);
int Add_User(const char* pszUser);
int Remove_User(const char* pszUser);

// True when a name can stand in the user list: the name is used as a path
// component and inside lock names of at most 254 bytes.
bool Is_Valid_User_Name(const char* pszUser);

// ---- the stored token and OAuth login ----

#include <string>

int GetAccessToken(const char* pszUser, std::string& str_access_token);
int GetAccessToken(const char* pszUser, char* pszAccountID, std::string& str_access_token);
int Check_Login(const char* pszUser, bool* pbLogin);
// These talk to the service (skyloft_service module).
int RequestAccessToken(std::string pszCode, std::string& str_access_token);
int Login(const char* pszUser, const char* pszCode);
int Logout(const char* pszUser);

// ---- the users' daemons ----

bool Is_Daemon_Enabled(const char* pszUser, int* piPid);
int Stop_Daemon(const char* pszUser, int iTimeout);
int Start_Daemon(const char* pszUser);
int Start_All();
int Stop_All();

// ---- the daemon's status socket ----

// StatusManagement (the state names) lives in common/sync_status.h.

// The daemon's whole answer to one action, up to its first NUL; connecting,
// sending and the answer get 10 s each.
int GetStatus(const char* pszUser, char** ppszStatus, const char* pszAct);
// The same into a string (up to the first NUL); with iLimitMs > 0
// connecting, sending and the whole answer get that long each (past it:
// -ETIMEDOUT), 0 waits for ever.
int GetStatusWithin(const char* pszUser, const char* pszAct, int iLimitMs, std::string& answer);

// ---- settings persistence and share registration ----

class Onedrive_Setting;
// Null pSetting: the user's default settings.
int SaveConf(Onedrive_Setting* pSetting, const char* pszUser, const char* pszHome);
// The same for given settings, readable by the user alone (0600): what
// writeconf writes.
int Write_User_Settings(Onedrive_Setting* pSetting, const char* pszUser, const char* pszHome);
// Null pszPath: removes the user's registration.
int RegisterShareFolder(const char* pszUser, const char* pszPath);
