// The service's keys for paths, and the name helpers the engine needs.
//
// The service compares paths case-insensitively and stores names in NFC;
// the disk compares bytes. The engine keys every path by the service's
// folded form, so a local name and a remote name are one entry exactly when
// the service would take them for one. The local tree keeps the exact bytes
// of each name beside its key.
//
// Paths are relative to the sync root and begin with "/"; the root itself is
// the empty path and the empty key.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sky::sync {

// The folded form of a path: each component in NFC with Unicode case
// folding. A component that is not valid UTF-8 keeps its bytes, with only
// A-Z folded, so it never matches a valid name but still matches itself in
// another case.
std::string FoldKey(std::string_view path);

// The NFC form of a path, case kept: the name the service will store. A
// component that is not valid UTF-8 keeps its bytes.
std::string NfcPath(std::string_view path);

// True when a and b are one name to the service.
bool SameOnService(std::string_view a, std::string_view b);

// The pieces below work on paths and keys alike (a key is a path): the
// parent of a key is the key of the parent.
// "/a/b" -> "/a"; "/a" -> "" (the root); "" -> "".
std::string_view ParentPath(std::string_view path);
// "/a/b" -> "b"; "" -> "".
std::string_view LastComponent(std::string_view path);
// parent + "/" + name.
std::string JoinPath(std::string_view parent, std::string_view name);
// The number of components: "" -> 0, "/a/b" -> 2.
size_t Depth(std::string_view path);
// True when `path` is `ancestor` or lies below it (byte-wise; pass keys to
// compare as the service does). Every path lies below the root "".
bool IsWithin(std::string_view path, std::string_view ancestor);
// `path` with its first `depth` components replaced by `new_root`:
// Rerooted("/a/b/c", 1, "/x") == "/x/b/c".
std::string Rerooted(std::string_view path, size_t depth, std::string_view new_root);

// Local paths that the service would take for one: every key that two or
// more distinct exact paths fold to, with those paths in byte order. The
// service can hold only one of each group: the engine renames the others
// apart here (engine_collisions.cpp), and leaves out, reporting it, any it
// cannot rename.
struct FoldCollision {
    std::string key;
    std::vector<std::string> paths;
};
std::vector<FoldCollision> FindFoldCollisions(const std::vector<std::string>& local_paths);

}  // namespace sky::sync
