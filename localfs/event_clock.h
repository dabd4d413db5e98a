// Where the change watcher reads the current time, so tests can move it by
// hand instead of waiting out the quiet time.
#pragma once

#include <ctime>

namespace sky {

using EventClockFn = time_t (*)();

// Installs a clock (null: the real one) and returns the previous one.
EventClockFn SetEventClock(EventClockFn pfnNow);
// The current time in whole seconds.
time_t EventNow();

}  // namespace sky
