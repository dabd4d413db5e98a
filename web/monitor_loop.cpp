#include "monitor_loop.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "json_reply.h"

namespace sky::web {

int Serve_Worker(Channel& channel, Monitor& monitor) {
    static std::atomic<int> inFlight{0};
    Message request;
    for (;;) {
        Channel::Got got = channel.Receive(request);
        if (got == Channel::Got::Closed) return 0;
        if (got == Channel::Got::Bad || !IsRequest(request.type)) {
            fprintf(stderr, "skyloft_web: the worker sent a malformed message; stopping\n");
            return 1;
        }
        if (inFlight.fetch_add(1) >= kInFlight) {
            inFlight.fetch_sub(1);
            Message busy = ErrorReply(429, "The console is busy; try again");
            busy.fields[kRetryAfter] = "1";
            busy.id = request.id;
            channel.Send(busy);
            continue;
        }
        std::thread([&channel, &monitor, r = std::move(request)]() mutable {
            Message reply = monitor.Handle(r);
            channel.Send(reply);
            inFlight.fetch_sub(1);
        }).detach();
        request = Message();
    }
}

}  // namespace sky::web
