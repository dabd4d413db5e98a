// The account's folders as the index holds them, read by another thread
// than the engine's (the status socket's) through a read-only connection of
// its own: SQLite's WAL lets it read while the engine writes, and it takes
// no lock the engine waits on.
#pragma once

#include <string>
#include <vector>

namespace sky::sync {

// The display paths of the folders directly inside the folder `parent_key`
// ("" for the top) in the remote tree, in key order. -ENOENT when the
// index or the folder is not there; another negative errno when SQLite
// fails.
int ReadChildFolders(const std::string& index_path, const std::string& parent_key,
                     std::vector<std::string>& display_paths);

}  // namespace sky::sync
