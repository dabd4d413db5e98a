#include "remote_watch.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "dropbox_api_v2.h"
#include "retry_delay.h"

namespace sky::sync {

namespace {

const int kStale = -ESTALE;

}  // namespace

RemoteWatch::~RemoteWatch() { Stop(); }

int RemoteWatch::Start() {
    try {
        thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error& e) {
        return e.code().value() > 0 ? -e.code().value() : -EAGAIN;
    }
    return 0;
}

void RemoteWatch::Abort() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
        abort_ = true;
        cv_.notify_all();
    }
    DropboxFSM::WakeLongPolls(&abort_);
}

void RemoteWatch::Stop() {
    Abort();
    if (thread_.joinable()) thread_.join();
}

void RemoteWatch::SetCursor(const std::string& cursor) {
    std::lock_guard<std::mutex> guard(mutex_);
    cursor_ = cursor;
    // Even the same cursor again means the engine has listed what was told.
    ++generation_;
    cv_.notify_all();
}

// Sleeps `ms` (forever for a negative value) unless stopped or given a new
// cursor; false when stopping.
bool RemoteWatch::WaitFor(int64_t ms, std::unique_lock<std::mutex>& lock) {
    const uint64_t seen = generation_;
    auto woken = [&] { return stopping_ || generation_ != seen; };
    if (ms < 0) cv_.wait(lock, woken);
    else cv_.wait_for(lock, std::chrono::milliseconds(ms), woken);
    return !stopping_;
}

void RemoteWatch::Loop() {
    DropboxFSM fsm;  // the long poll carries no token
    std::unique_lock<std::mutex> lock(mutex_);
    int failures = 0;
    while (!stopping_) {
        // Nothing to wait under, or its changes already told: until the
        // engine has listed them and holds a newer cursor.
        if (cursor_.empty() || generation_ == told_) {
            if (!WaitFor(-1, lock)) return;
            continue;
        }
        const std::string cursor = cursor_;
        const uint64_t generation = generation_;
        lock.unlock();
        DropboxFSM::LongPollAnswer answer;
        std::string err;
        int rc = fsm.LongPoll(cursor, kPollSeconds, answer, err, &abort_);
        lock.lock();
        if (stopping_ || rc == -ECANCELED) return;
        if (rc == 0 || rc == kStale) failures = 0;
        if ((rc == 0 && answer.bChanges) || rc == kStale) {
            told_ = generation;
            pending_ = true;
            changed_();
        }
        int64_t wait = 0;
        if (rc == 0) wait = static_cast<int64_t>(answer.iBackoff) * 1000;
        else if (rc != kStale) wait = RetryDelayMs(rc, ++failures);
        if (wait > 0 && !WaitFor(wait, lock)) return;
    }
}

}  // namespace sky::sync
