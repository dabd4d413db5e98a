/*
 * Tracks which side is full and when to look or try again. RemoteFull and LocalFull set a side's
 * flag and restart both of its timers; the Due methods and NextAt ignore the timers of a side
 * whose flag is clear.
 */
#include "space_state.h"

#include <sys/statvfs.h>

#include <algorithm>

namespace sky::sync {

bool SpaceState::RemoteFull(int64_t now) {
    const bool was = remote_;
    remote_ = true;
    remote_check_at_ = now + kRemoteSpaceCheckMs;
    remote_retry_at_ = now + kSpaceRetryMs;
    return !was;
}

bool SpaceState::LocalFull(int64_t need, int64_t now) {
    const bool was = local_;
    local_ = true;
    // ClearLocal leaves need_ as it was, so the first report overwrites it. While the disk stays
    // full the largest need wins: 500 and then 200 keeps 500.
    need_ = was ? std::max(need_, need) : need;
    local_look_at_ = now + kLocalSpaceLookMs;
    local_retry_at_ = now + kSpaceRetryMs;
    return !was;
}

bool SpaceState::RemoteCheckDue(int64_t now) {
    if (!remote_ || now < remote_check_at_) return false;
    remote_check_at_ = now + kRemoteSpaceCheckMs;
    return true;
}

bool SpaceState::LocalLookDue(int64_t now) {
    if (!local_ || now < local_look_at_) return false;
    local_look_at_ = now + kLocalSpaceLookMs;
    return true;
}

int64_t SpaceState::NextAt() const {
    int64_t at = 0;
    // 0 stands for no time taken yet, so it must not enter the min.
    auto take = [&](int64_t t) { at = at == 0 ? t : std::min(at, t); };
    if (remote_) take(std::min(remote_check_at_, remote_retry_at_));
    if (local_) take(std::min(local_look_at_, local_retry_at_));
    return at;
}

// When both sides are full, the local disk is the one reported.
SyncState SpaceState::Resting() const {
    if (local_) return SyncState::LocalNoSpec;
    if (remote_) return SyncState::RemoteNoSpace;
    return SyncState::Idle;
}

int64_t FreeBytes(const std::string& dir) {
    struct statvfs st;
    if (statvfs(dir.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

}  // namespace sky::sync
