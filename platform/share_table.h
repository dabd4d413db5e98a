// The platform's share configuration, read from one JSON file:
//   {"shares": [{"name": "Public", "path": "/srv/Public", "recycle_bin": true}, ...]}
// Without the file there is one share, "homes", holding the homes root, so
// that every home folder has a virtual path.
#pragma once

#include <string>
#include <vector>

namespace sky::platform {

struct ShareEntry {
    std::string name;
    std::string path;  // absolute, no trailing slash
    bool recycleBin = false;
};

// Loads the configuration; a negative result when the file exists but is
// not a valid configuration.
int LoadShares(std::vector<ShareEntry>& shares);

// True when `name` is usable as a single path component.
bool IsPlainName(const std::string& name);

// True when an absolute path has no empty, "." or ".." component.
bool IsCleanAbsolute(const std::string& path);

// Copies `s` into a caller's buffer; -ENAMETOOLONG when it does not fit.
int CopyOut(const std::string& s, int iSize, char* pszBuf);

}  // namespace sky::platform
