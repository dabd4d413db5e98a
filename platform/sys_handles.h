// Owners of the handles the C library gives out, beside sky::UniqueFd, and
// the creation of a folder with its missing ancestors. Shared by every
// layer.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdio>
#include <memory>

namespace sky {

// An open folder stream, closed with closedir.
struct DirCloser {
    void operator()(DIR* p) const { closedir(p); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// An open stdio stream, closed with fclose. A caller that must know
// whether buffered output reached the file calls fclose(p.release()).
struct FileCloser {
    void operator()(FILE* p) const { fclose(p); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// Creates the folder pszPath and every missing ancestor, each with `mode`
// narrowed by the creation mask, without a shell. A folder that exists,
// also through a link, is success. 0, -ENOTDIR when the path or an ancestor
// is something else, or a negated errno.
int MakeDirs(const char* pszPath, mode_t mode);

}  // namespace sky
