/*
 * Holds requests back according to the service's last answers. A thread calls Enter before a
 * request and Leave with its answer afterwards; Leave feeds the answer through PaceAfter into the
 * shared state_ and wakes the threads waiting in Enter. The mutex guards everything but stop_ and
 * the thread's own t_holds_write, so Leave must run on the thread that called Enter.
 */
#include "throttle.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "clock.h"

namespace sky::sync {

namespace {

const int64_t kWaitSliceMs = 100;
const int64_t kLeastBackOffMs = 1000;
const char* const kWriteRoutes[] = {
    "/2/files/upload_session/finish", "/2/files/upload", "/2/files/create_folder",
    "/2/files/create_folder_v2",      "/2/files/delete", "/2/files/delete_v2",
    "/2/files/move",                  "/2/files/move_v2",
};
const char kContention[] = "too_many_write_operations";

// Each thread holds the one write turn at most once, between its Enter and Leave.
thread_local bool t_holds_write = false;

}  // namespace

PaceState PaceAfter(PaceState state, const dbx::ServiceAnswer& answer, int64_t now, uint64_t seed) {
    if (!dbx::AsksForWait(answer)) {
        // The service answered: whatever failed before is over.
        state.waits = 0;
        return state;
    }
    ++state.waits;
    const dbx::RetryDecision d = dbx::DecideRetry(answer, state.waits, seed);
    // The service's own wait as it says; a back-off never under a second,
    // as the engine's retries.
    const int64_t wait = answer.iRetryAfterMs >= 0 ? d.iDelayMs : std::max(d.iDelayMs, kLeastBackOffMs);
    // Answers from several threads may overlap, so a shorter wait that arrives later never cuts a
    // longer one.
    state.resume_at = std::max(state.resume_at, now + wait);
    if (answer.error.str_reason == kContention) state.serial_until = std::max(state.serial_until, now + kSerialWritesMs);
    return state;
}

bool IsWriteRoute(const char* route) {
    for (const char* r : kWriteRoutes)
        if (strcmp(r, route) == 0) return true;
    return false;
}

Throttle::Throttle(const std::atomic<bool>& stop)
    : stop_(stop), seed_(static_cast<uint64_t>(getpid()) ^ static_cast<uint64_t>(MonotonicMs())) {}

bool Throttle::MayGo(bool is_write, int64_t now) const {
    if (now < state_.resume_at) return false;
    // Reads are not held by the write turn, and neither are writes once serial_until has passed.
    return !(is_write && now < state_.serial_until && writing_);
}

bool Throttle::Enter(const char* route) {
    const bool is_write = IsWriteRoute(route);
    std::unique_lock<std::mutex> lock(mutex_);
    for (int64_t now = MonotonicMs(); !MayGo(is_write, now); now = MonotonicMs()) {
        if (stop_) return false;
        // Setting stop_ does not notify turn_, so the sleep is cut into slices to notice it. With
        // 250 ms left the thread sleeps about 100, 100 and 50 ms.
        const int64_t ms = now < state_.resume_at ? std::min(state_.resume_at - now, kWaitSliceMs) : kWaitSliceMs;
        turn_.wait_for(lock, std::chrono::milliseconds(ms));
    }
    if (stop_) return false;
    // The turn is taken only while writes are serial. A write let through earlier holds none,
    // which is why Leave looks at t_holds_write and not at the route.
    if (is_write && MonotonicMs() < state_.serial_until) {
        writing_ = true;
        t_holds_write = true;
    }
    return true;
}

void Throttle::Leave(const char*, const dbx::ServiceAnswer& answer) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (t_holds_write) {
        writing_ = false;
        t_holds_write = false;
    }
    // Counting the answers gives each one its own seed, so the jitter does not repeat one value.
    state_ = PaceAfter(state_, answer, MonotonicMs(), seed_ ^ ++answers_);
    if (dbx::AsksForWait(answer)) last_wait_ = answer;
    turn_.notify_all();
}

std::optional<dbx::ServiceAnswer> Throttle::TakeLastWait() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::optional<dbx::ServiceAnswer> out;
    out.swap(last_wait_);
    return out;
}

PaceState Throttle::State() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return state_;
}

}  // namespace sky::sync
