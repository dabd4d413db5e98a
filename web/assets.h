// The console's pages: read-only files under the application's web folder.
// A path is walked one component at a time from that folder without
// following links; "." and ".." components, hidden names and anything but
// a regular file are refused.
#pragma once

#include "http_types.h"
#include "sys_result.h"

namespace sky::web {

class Assets {
public:
    // 0 or a negative errno.
    int Open(const std::string& dir);
    HttpAnswer Get(const std::string& path) const;

private:
    UniqueFd dir_;
};

}  // namespace sky::web
