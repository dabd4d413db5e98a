/*
 * Reads a file back through its descriptor while it grows and feeds the bytes in order to one
 * hasher. Written reports how far the file reaches; HashUpTo then catches up from iHashed_, called
 * either directly by Written or by Loop on the thread that Expect may start. Expect therefore
 * belongs before the bulk of the writes, and Finish comes last, since it joins the thread and
 * finalizes the hash.
 */
#include "content_follower.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace dbx {

namespace {

const int64_t kReadSize = 1 << 20;
// The thread is woken for this much at least: a wake per chunk received
// would cost a system call each.
const int64_t kWakeStep = 1 << 20;

}  // namespace

ContentFollower::ContentFollower(int fd) : fd_(fd) {}

ContentFollower::~ContentFollower() {
    if (!thread_.joinable()) return;
    // Set before the join so that HashUpTo gives up between two reads instead of working through
    // the backlog.
    bStop_ = true;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        bDone_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void ContentFollower::Expect(int64_t iSize) {
    if (thread_.joinable() || iSize < kThreadFrom) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        iNotified_ = iEnd_;
    }
    try {
        thread_ = std::thread(&ContentFollower::Loop, this);
    } catch (const std::system_error&) {
        // No thread to be had: hashed as written, as a small file.
    }
}

void ContentFollower::Written(int64_t iEnd) {
    if (!thread_.joinable()) {
        std::lock_guard<std::mutex> guard(mutex_);
        iEnd_ = iEnd;
        if (rc_ == 0) rc_ = HashUpTo(iEnd);
        return;
    }
    bool bWake = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        iEnd_ = iEnd;
        // With chunks of 16 KiB, one in 64 wakes the thread; a tail shorter than kWakeStep waits
        // for bDone_.
        bWake = iEnd_ - iNotified_ >= kWakeStep;
        if (bWake) iNotified_ = iEnd_;
    }
    if (bWake) wake_.notify_one();
}

int ContentFollower::Finish(std::string& hex, uint64_t& iBytes) {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            bDone_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    if (rc_ != 0) return rc_;
    iBytes = hasher_.Bytes();
    return hasher_.Final(hex);
}

int ContentFollower::HashUpTo(int64_t iEnd) {
    const size_t iWant = static_cast<size_t>(std::min(kReadSize, iEnd - iHashed_));
    if (buf_.size() < iWant) buf_.resize(iWant);
    while (iHashed_ < iEnd) {
        if (bStop_) return -ECANCELED;
        const size_t want = static_cast<size_t>(std::min<int64_t>(iEnd - iHashed_, static_cast<int64_t>(buf_.size())));
        ssize_t got = pread64(fd_, buf_.data(), want, iHashed_);
        if (got < 0 && errno == EINTR) continue;
        // End of file before iEnd means the file holds fewer bytes than were reported, which
        // counts as an I/O error.
        if (got <= 0) return got < 0 ? -errno : -EIO;
        int rc = hasher_.Update(buf_.data(), static_cast<size_t>(got));
        if (rc != 0) return rc;
        iHashed_ += got;
    }
    return 0;
}

void ContentFollower::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return bDone_ || iEnd_ - iHashed_ >= kWakeStep; });
        // Both values are copied under one lock, then hashing runs unlocked so that Written is not
        // held up. Should bDone_ be set meanwhile, the next round picks up the rest.
        const int64_t end = iEnd_;
        const bool bLast = bDone_;
        lock.unlock();
        int rc = HashUpTo(end);
        lock.lock();
        if (rc != 0) rc_ = rc;
        if (rc != 0 || (bLast && iHashed_ == iEnd_)) return;
    }
}

}  // namespace dbx
