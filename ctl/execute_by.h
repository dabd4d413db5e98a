// Running programs under a NAS user's identity, without a shell.
#pragma once

#include <vector>

// Runs the program argv[0] (an absolute path; no search path) with the rest
// of argv as its argument vector (its own name first), as `pszUser`
// (unchanged when null), waits for it and returns the raw wait status. A
// failed id lookup returns the lookup's code; a negative result is a failure
// to fork or wait. `bCloseFDs` detaches the child's standard streams.
//
// Nothing of the caller's state reaches the program: no descriptor but the
// standard streams, no controlling terminal (the child leads a session of
// its own), default signal dispositions and no blocked signals, umask 077,
// and a fresh environment (PATH, HOME, USER, LOGNAME, LANG=C). A program
// still running after 10 s is killed with its process group and reaped, and
// gives -ETIMEDOUT.
int Execute_By_Argv(bool bCloseFDs, const char* pszUser, const std::vector<const char*>& argv);

template <typename... Args>
int Execute_By(bool bCloseFDs, const char* pszUser, const char* pszProgram, Args... args) {
    return Execute_By_Argv(bCloseFDs, pszUser, {pszProgram, static_cast<const char*>(args)...});
}

// Creates, as the user, the folder that would hold pszPath, with parents.
int Papare_Path(const char* pszPath, const char* pszUser);
// 0 when the user can create or touch the file at pszPath, else -1.
int Check_Access_Right(const char* pszUser, const char* pszPath);
