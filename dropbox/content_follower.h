// The content hash of a file while it is being written. Hashing on the
// thread that receives the bytes would make a fast download as slow as the
// hash; a large file is read back behind the writer (from the page cache)
// on a thread of its own instead, so the hash is ready a moment after the
// last byte. A small one is hashed as it is written: a thread would cost
// more than it saves.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "content_hash.h"

namespace dbx {

class ContentFollower {
public:
    // Hashes the file open at fd (for reading) from its first byte.
    explicit ContentFollower(int fd);
    // Ends the thread, if any, without waiting for the hash.
    ~ContentFollower();
    ContentFollower(const ContentFollower&) = delete;
    ContentFollower& operator=(const ContentFollower&) = delete;

    // The file will hold about iSize bytes: a large one gets its thread.
    void Expect(int64_t iSize);
    // The file's first iEnd bytes are written (never fewer than before).
    void Written(int64_t iEnd);
    // Waits until everything written is hashed: 0 and the hex digits and
    // the bytes hashed, or a negative errno.
    int Finish(std::string& hex, uint64_t& iBytes);

    // Files from this size on are hashed on a thread of their own.
    static constexpr int64_t kThreadFrom = 8 << 20;

private:
    int HashUpTo(int64_t iEnd);
    void Loop();

    int fd_;
    sky::ContentHasher hasher_;
    int64_t iHashed_ = 0;  // written by whoever hashes: the thread while it runs

    std::mutex mutex_;
    std::condition_variable wake_;
    int64_t iEnd_ = 0;       // bytes written, under mutex_
    int64_t iNotified_ = 0;  // iEnd_ when the thread was last woken
    bool bDone_ = false;     // no more bytes come
    std::atomic<bool> bStop_{false};
    int rc_ = 0;  // the thread's failure
    std::vector<unsigned char> buf_;  // used by whoever hashes
    std::thread thread_;
};

}  // namespace dbx
