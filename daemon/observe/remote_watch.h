// Waiting for the service's changes on a thread of its own: a long poll
// under the engine's latest cursor, so that a change made on another
// device is known within seconds without asking the service again and
// again. When the poll says something changed, the engine is told and the
// watch waits for the engine's next cursor before it polls again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace sky::sync {

class RemoteWatch {
public:
    // `changed` is called on the watch's thread; it must only record and
    // wake (the engine's WakeUp).
    explicit RemoteWatch(std::function<void()> changed) : changed_(std::move(changed)) {}
    ~RemoteWatch();  // Stop()
    RemoteWatch(const RemoteWatch&) = delete;
    RemoteWatch& operator=(const RemoteWatch&) = delete;

    // 0 or a negative errno.
    int Start();
    // Ends a poll under way at once; the thread ends soon after. Any thread.
    void Abort();
    // Abort, then joins the thread.
    void Stop();
    // The cursor to wait under ("" for none: the watch sleeps).
    void SetCursor(const std::string& cursor);
    // True once, after the poll said changes had come (or the cursor went stale).
    bool TakeChanged() { return pending_.exchange(false); }

    // Seconds the service is asked to hold a poll open (it allows 30 to 480).
    static constexpr int kPollSeconds = 120;

private:
    void Loop();
    bool WaitFor(int64_t ms, std::unique_lock<std::mutex>& lock);

    std::function<void()> changed_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string cursor_;       // the engine's latest
    uint64_t generation_ = 0;  // counts SetCursor calls: the engine has listed again
    uint64_t told_ = 0;        // the generation whose changes were reported
    bool stopping_ = false;
    std::atomic<bool> abort_{false};
    std::atomic<bool> pending_{false};
};

}  // namespace sky::sync
