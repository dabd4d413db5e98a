/*
 * Matches replies to calls by id, so several threads can share one channel. Call registers its id
 * in waiting_, sends, then sleeps; ReadReplies, on another thread, fills the entry and wakes the
 * waiters. Both touch waiting_ and closed_ only under mutex_.
 */
#include "monitor_client.h"

#include <chrono>

#include "secret_text.h"

namespace sky::web {

void MonitorClient::ReadReplies() {
    Message m;
    while (channel_.Receive(m) == Channel::Got::Message) {
        if (m.type != MsgType::Reply) break;
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = waiting_.find(m.id);
        if (it != waiting_.end()) it->second = std::move(m);
        cv_.notify_all();
    }
    std::lock_guard<std::mutex> guard(mutex_);
    closed_ = true;
    cv_.notify_all();
}

bool MonitorClient::Call(Message request, Message& reply, int iLimitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) return false;
    request.id = next_++;
    if (next_ == 0) next_ = 1;
    const uint32_t id = request.id;
    // The empty entry goes in before the send; otherwise a quick reply would find nobody waiting
    // and be dropped.
    waiting_[id];
    lock.unlock();
    bool sent = channel_.Send(request) == 0;
    for (std::string& f : request.fields) Wipe(f);
    lock.lock();
    bool got = sent && cv_.wait_for(lock, std::chrono::milliseconds(iLimitMs),
                                    [&] { return closed_ || waiting_[id].has_value(); });
    got = got && waiting_[id].has_value();
    if (got) reply = std::move(*waiting_[id]);
    waiting_.erase(id);
    return got;
}

}  // namespace sky::web
