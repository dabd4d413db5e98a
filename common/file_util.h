// Small file and name utilities shared by both trees.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

class ProgressStatus;

// UTC time stamps. The two pointer forms return a shared buffer each,
// overwritten by the next call: one thread at a time.
const char* TimeToString(time_t stime);     // 1970-01-01T00:01:40+0000
const char* TimetoISO8601(time_t tTime);    // 1970-01-01T00:01:40Z
std::string GetISO8601(time_t tTime);       // as TimetoISO8601, owned

// The POSIX dirname of a path; "" for paths of 4096 bytes or more.
std::string GetDirname(std::string& str_path);

// The file's SHA-1 as 40 upper-case hex digits; `iLeng` must exceed 40.
// The first form fills pPS->iTotal and pPS->iCurrent, the second the
// fraction done. 0, -22, -1 (read error) or a negated errno.
int Get_File_Sha1(const char* pszPath, char* pszSha1, size_t iLeng, ProgressStatus* pPS);
int Get_File_Sha1(const char* pszPath, char* pszSha1, size_t iLeng, double* pProgress);

// The next name of the series name, name(1), name(2) ... keeping the
// extension: report(3).txt -> report(4).txt. The two buffers may be one.
int GetNextFileName(const char* pszOldFileName, char* pszNextName, int iMaxLeng);
// Moves a file or folder aside to the first free numbered name beside it;
// never replaces an entry, also one that appears meanwhile.
int RenameFile(const char* pszPath);

// The login name of the effective user; "" when it has none.
std::string Get_Current_User();
// Every ' preceded by a backslash.
std::string Sigle_Quote_Escape(std::string strInput);
