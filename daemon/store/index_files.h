// The index's files as files: the lock beside the database, the database
// made 0600 before SQLite opens it, and an unusable database moved aside
// with its log. No SQL here.
#pragma once

#include <string>

#include "sys_result.h"

namespace sky::sync::index_files {

// The SQLite files that belong to a database at `path`, its write-ahead
// log and shared index, in the order they are moved aside (the log first:
// a log left beside a fresh database would be replayed into it).
extern const char* const kCompanions[2];  // "-wal", "-shm"

// An exclusive flock on `path` + ".lock", not waited for: kIndexInUse when
// another process holds it. The lock file is never moved or removed, so
// it stays the one lock while the database beside it is replaced.
int TakeLock(const std::string& path, UniqueFd& lock);

// Makes sure a regular file is at `path`, mode 0600 (also the log and
// shared index when present: an older build or a copy may have left them
// wider). `created` tells whether it was made now. A symbolic link is
// refused with -ELOOP.
int EnsureDatabaseFile(const std::string& path, bool& created);

// Renames the database and its companions to `path` + ".bad.N" (+ "-wal",
// "-shm") for the first N free for all three; never replaces a file.
// `moved_to` gets the new name of the database.
int MoveAside(const std::string& path, std::string& moved_to);

// Moves aside only the companions: a log without its database (the file
// was removed by hand) belongs to no database that will be made here.
int MoveAsideCompanions(const std::string& path, std::string& moved_to);

// fsync of the folder holding `path`, so renames and creations there last.
int SyncFolderOf(const std::string& path);

}  // namespace sky::sync::index_files
