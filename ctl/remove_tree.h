// Removing a folder tree by direct system calls, never following a link:
// a link inside the tree or at its place is removed as a link.
#pragma once

// Removes the entry `pszName` of the open folder iDirFd, and everything
// below it when it is a folder. 0 when it is gone (also when it was never
// there), else a negative errno (what could be removed is removed).
int Remove_Tree_At(int iDirFd, const char* pszName);
