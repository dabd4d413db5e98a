// The controller's per-user operations.
#pragma once

// ---- home folder and the list of enabled users ----

// A newly allocated copy of the user's home folder path in *ppszHome.
int Get_Home_By_User(const char* pszUser, char** ppszHome);
int Check_User(const char* pszUser, bool* pbEnable);
int Add_User(const char* pszUser);
int Remove_User(const char* pszUser);

// True when a name can stand in the user list: the name is used as a path
// component and inside lock names of at most 254 bytes.
bool Is_Valid_User_Name(const char* pszUser);
