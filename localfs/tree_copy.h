// The archive copy used when a file cannot simply be moved into the tree.
#pragma once

namespace sky::localfs {

// Copies the file or folder at pszSource (a link there is followed) to the
// entry pszName of the open folder iDestDir: content, owner, permission
// bits, nanosecond times and extended attributes; a folder with its whole
// tree, links inside it as links. Each file is written under a temporary
// name and renamed over its destination only when complete, so a failed
// copy leaves any earlier file of that name as it was. 0 or a negated errno.
int CopyInto(const char* pszSource, int iDestDir, const char* pszName);

}  // namespace sky::localfs
