// The queue's notice for a waiter: an eventfd the reader thread signals as
// it queues, and the time the oldest event falls due, so that the sync
// engine sleeps until one or the other instead of looking every so often.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "localfsm.h"
#include "lock.h"

int LocalFSM::EventNoticeFd() {
    Lock lock(&eventMutex);
    if (!iNoticeFD.valid()) iNoticeFD.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return iNoticeFD.get();
}

void LocalFSM::ClearEventNotice() {
    Lock lock(&eventMutex);
    if (!iNoticeFD.valid()) return;
    uint64_t count = 0;
    // Non-blocking: nothing to read is as good as read.
    ssize_t n = read(iNoticeFD.get(), &count, sizeof count);
    (void)n;
}

time_t LocalFSM::EventDueAt() {
    Lock lock(&eventMutex);
    if (mapEventByTime.empty()) return 0;
    return mapEventByTime.begin()->first + IS_EVENT_TIME_UP + 1;
}

// Called with the mutex held. Without a waiter there is no descriptor and
// nothing to tell.
void LocalFSM::NoticeEvent() {
    if (!iNoticeFD.valid()) return;
    const uint64_t one = 1;
    ssize_t n = write(iNoticeFD.get(), &one, sizeof one);
    (void)n;  // a counter already at its top is readable all the same
}
