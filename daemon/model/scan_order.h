// The order the scanned trees keep their nodes in: paths compared byte by
// byte with "/" below every other byte, which is component by component.
// A folder is then directly followed by everything below it, so a subtree
// is one run of the tree ("/a", "/a/x", "/a b"; plain byte order would put
// "/a b" between "/a" and "/a/x"), and a walk that visits each folder's
// names in byte order produces the nodes already in tree order.
#pragma once

#include <algorithm>
#include <string_view>

namespace sky::sync {

inline bool PathBefore(std::string_view a, std::string_view b) {
    auto diff = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (diff.first == a.end()) return diff.second != b.end();
    if (diff.second == b.end()) return false;
    unsigned char x = static_cast<unsigned char>(*diff.first);
    unsigned char y = static_cast<unsigned char>(*diff.second);
    if (x == '/') return true;
    if (y == '/') return false;
    return x < y;
}

// `path` is `top` or lies below it; every path lies below "/".
inline bool InSubtree(std::string_view path, std::string_view top) {
    if (top == "/" || top.empty()) return true;
    if (path.size() < top.size() || path.compare(0, top.size(), top) != 0) return false;
    return path.size() == top.size() || path[top.size()] == '/';
}

}  // namespace sky::sync
