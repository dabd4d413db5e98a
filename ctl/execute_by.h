// Running programs under a NAS user's identity, without a shell.
#pragma once

#include <vector>

// Runs the program argv[0] (an absolute path; no search path) with the rest
// of argv as its argument vector (its own name first), as `pszUser` (unchanged when null), waits for it and returns the
// raw wait status. A failed id lookup returns the lookup's code; a negative
// result is a failure to fork or wait. `bCloseFDs` detaches the child's
// standard streams. No descriptor of the caller survives into the program.
int Execute_By_Argv(bool bCloseFDs, const char* pszUser, const std::vector<const char*>& argv);

template <typename... Args>
int Execute_By(bool bCloseFDs, const char* pszUser, const char* pszProgram, Args... args) {
    return Execute_By_Argv(bCloseFDs, pszUser, {pszProgram, static_cast<const char*>(args)...});
}

// Creates, as the user, the folder that would hold pszPath, with parents.
int Papare_Path(const char* pszPath, const char* pszUser);
// 0 when the user can create or touch the file at pszPath, else -1.
int Check_Access_Right(const char* pszUser, const char* pszPath);
