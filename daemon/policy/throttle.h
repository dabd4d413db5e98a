// The pace of the daemon's requests to the service, shared by the engine's
// thread and the transfer threads: after a rate limit nothing is sent until
// its Retry-After has passed, after the service's faults and lost answers
// the wait grows (jittered, 1 s doubling to 5 min), and while the service
// reports contention on the account's folders the requests that write go
// one at a time. A storm thus costs one request per thread per wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "request_pacer.h"

namespace sky::sync {

// How long writes stay one at a time after the service last reported
// contention on a folder.
constexpr int64_t kSerialWritesMs = 30 * 1000;

struct PaceState {
    int64_t resume_at = 0;     // nothing is sent before (monotonic ms)
    int64_t serial_until = 0;  // writes go one at a time until
    int waits = 0;             // answers in a row that asked for a wait
};

// Pure: the pace after `answer` came at `now`; `seed` picks the jitter.
PaceState PaceAfter(PaceState state, const dbx::ServiceAnswer& answer, int64_t now, uint64_t seed);
// The route changes the account's namespace: commits, folders, moves, deletions.
bool IsWriteRoute(const char* route);

class Throttle final : public dbx::RequestPacer {
public:
    // A set `stop` ends every wait within a tenth of a second.
    explicit Throttle(const std::atomic<bool>& stop);

    bool Enter(const char* route) override;
    void Leave(const char* route, const dbx::ServiceAnswer& answer) override;

    // The last answer that asked for a wait, taken (none since the last take).
    std::optional<dbx::ServiceAnswer> TakeLastWait();
    PaceState State() const;

private:
    bool MayGo(bool is_write, int64_t now) const;

    const std::atomic<bool>& stop_;
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    PaceState state_;
    bool writing_ = false;  // a write holds the one turn
    std::optional<dbx::ServiceAnswer> last_wait_;
    uint64_t seed_;
    uint64_t answers_ = 0;
};

}  // namespace sky::sync
