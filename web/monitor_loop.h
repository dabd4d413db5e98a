// The monitor's side of the socketpair: each request is answered on a
// thread of its own (a password check or a login may take seconds), at
// most kInFlight at once; beyond that the worker is told to come back.
#pragma once

#include "channel.h"
#include "monitor.h"

namespace sky::web {

constexpr int kInFlight = 64;

// Until the worker closes its end or sends a frame that is no request: a
// worker that does is not trusted further. Returns 0 on a clean end.
int Serve_Worker(Channel& channel, Monitor& monitor);

}  // namespace sky::web
