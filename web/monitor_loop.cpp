#include "monitor_loop.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "json_reply.h"

namespace sky::web {

namespace {

// The pages' polls of their status are most of the traffic: a few threads
// that stay answer them without a thread made and ended for each.
// Everything else (passwords, logins, the controller's runs, which may take
// seconds) gets a thread of its own.
class StatusLane {
public:
    StatusLane(Channel& channel, Monitor& monitor, int threads) : channel_(channel), monitor_(monitor) {
        for (int i = 0; i < threads; ++i) std::thread([this] { Work(); }).detach();
    }
    // False when the lane is full.
    bool Add(Message m) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (queue_.size() >= kInFlight) return false;
        queue_.push_back(std::move(m));
        cv_.notify_one();
        return true;
    }

private:
    void Work() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [&] { return !queue_.empty(); });
            Message m = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            channel_.Send(monitor_.Handle(m));
        }
    }

    Channel& channel_;
    Monitor& monitor_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Message> queue_;
};

void Busy(Channel& channel, uint32_t id) {
    Message busy = ErrorReply(429, "The console is busy; try again");
    busy.fields[kRetryAfter] = "1";
    busy.id = id;
    channel.Send(busy);
}

}  // namespace

int Serve_Worker(Channel& channel, Monitor& monitor) {
    static std::atomic<int> inFlight{0};
    // Leaked on purpose: its threads live as long as the process.
    auto* lane = new StatusLane(channel, monitor, 4);
    Message request;
    for (;;) {
        Channel::Got got = channel.Receive(request);
        if (got == Channel::Got::Closed) return 0;
        if (got == Channel::Got::Bad || !IsRequest(request.type)) {
            fprintf(stderr, "skyloft_web: the worker sent a malformed message; stopping\n");
            return 1;
        }
        const uint32_t id = request.id;
        if (request.type == MsgType::Status) {
            if (!lane->Add(std::move(request))) Busy(channel, id);
            request = Message();
            continue;
        }
        if (inFlight.fetch_add(1) >= kInFlight) {
            inFlight.fetch_sub(1);
            Busy(channel, id);
            continue;
        }
        std::thread([&channel, &monitor, r = std::move(request)]() mutable {
            channel.Send(monitor.Handle(r));
            inFlight.fetch_sub(1);
        }).detach();
        request = Message();
    }
}

}  // namespace sky::web
