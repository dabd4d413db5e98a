/*
 * Keeps the clock in an atomic function pointer that is never null, so EventNow calls it
 * unchecked.
 */
#include "event_clock.h"

#include <atomic>

namespace sky {

namespace {

time_t RealNow() { return time(nullptr); }

std::atomic<EventClockFn> g_pfnNow{RealNow};

}  // namespace

EventClockFn SetEventClock(EventClockFn pfnNow) { return g_pfnNow.exchange(pfnNow ? pfnNow : RealNow); }

time_t EventNow() { return g_pfnNow.load()(); }

}  // namespace sky
