// Room on either side: an account that is full holds the uploads back
// (downloads and deletions go on), a full local disk the downloads. Each
// is tried again when room may be back: for the account a changed listing
// or its space usage looked at every few minutes, for the disk its free
// bytes looked at every few seconds; and either every few minutes anyway.
// Pure bookkeeping on the monotonic milliseconds it is given.
#pragma once

#include <cstdint>
#include <string>

#include "sync_state.h"

namespace sky::sync {

// How often the account's space is asked for while it is full, and how
// often a full side is tried again whatever the looks say.
constexpr int64_t kRemoteSpaceCheckMs = 3 * 60 * 1000;
constexpr int64_t kSpaceRetryMs = 10 * 60 * 1000;
// How often the local disk's free bytes are looked at while it is full.
constexpr int64_t kLocalSpaceLookMs = 5 * 1000;

class SpaceState {
public:
    // An upload found the account full; a download found `need` bytes more
    // than the disk holds. True when the side was not full before.
    bool RemoteFull(int64_t now);
    bool LocalFull(int64_t need, int64_t now);
    void ClearRemote() { remote_ = false; }
    void ClearLocal() { local_ = false; }

    bool remote_full() const { return remote_; }
    bool local_full() const { return local_; }
    int64_t local_need() const { return need_; }

    // Due now: the account's space to be asked for, the disk looked at;
    // each marks its next time.
    bool RemoteCheckDue(int64_t now);
    bool LocalLookDue(int64_t now);
    // A full side that has waited its longest, tried again.
    bool RemoteRetryDue(int64_t now) const { return remote_ && now >= remote_retry_at_; }
    bool LocalRetryDue(int64_t now) const { return local_ && now >= local_retry_at_; }
    // The next of these times (0: none).
    int64_t NextAt() const;

    // The board's state when the engine is at rest: Idle unless a side is full.
    SyncState Resting() const;

private:
    bool remote_ = false;
    bool local_ = false;
    int64_t need_ = 0;
    int64_t remote_check_at_ = 0, remote_retry_at_ = 0;
    int64_t local_look_at_ = 0, local_retry_at_ = 0;
};

// The bytes an unprivileged writer may still put on the disk of `dir`; -1
// when it cannot be looked at.
int64_t FreeBytes(const std::string& dir);

}  // namespace sky::sync
