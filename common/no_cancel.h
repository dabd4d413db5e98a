// Waits on a condition variable must not be cancellation points: the
// unwinding would pass a noexcept frame and end the process. While one of
// these lives, a cancel request waits for the caller's next cancellation
// point instead.
#pragma once

#include <pthread.h>

namespace sky {

class NoCancel {
public:
    NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &iOld_); }
    ~NoCancel() { pthread_setcancelstate(iOld_, &iOld_); }
    NoCancel(const NoCancel&) = delete;
    NoCancel& operator=(const NoCancel&) = delete;

private:
    int iOld_ = 0;
};

}  // namespace sky
