// Opening folders of the tree without following links planted inside it.
#pragma once

#include "sys_result.h"

namespace sky::localfs {

// Opens the folder pszRoot + pszRel, creating each missing folder on the way
// when bCreate is set. The root's own components may be links; those of
// pszRel never are followed. 0 or a negated errno.
int OpenTreeFolder(const char* pszRoot, const char* pszRel, bool bCreate, UniqueFd& out);

}  // namespace sky::localfs
