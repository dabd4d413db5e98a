// A file's times as the local tree keeps them: nanoseconds since the epoch.
// The ctime cannot be set back by hand: a write whose mtime was put back
// afterwards still shows in it.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace sky::sync {

inline int64_t Nanoseconds(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }
inline int64_t MtimeNs(const struct stat& st) { return Nanoseconds(st.st_mtim); }
inline int64_t CtimeNs(const struct stat& st) { return Nanoseconds(st.st_ctim); }

}  // namespace sky::sync
