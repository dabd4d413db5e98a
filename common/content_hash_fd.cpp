// The content hash of a file, read in large blocks. For a large file a
// second thread reads the next blocks while this one hashes: copying out of
// the page cache costs about a third of what hashing does, and done in turn
// with it would slow every first sync by as much.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "content_hash.h"
#include "no_cancel.h"
#include "sys_result.h"

namespace sky {

namespace {

// 1 MiB still fits a core's second-level cache, so the hash reads what the
// copy has just written.
const size_t kReadSize = size_t{1} << 20;
// Below this a thread costs more than the overlap gains; the many small
// files of a first sync are read in turn.
const off_t kReadAheadFrom = off_t{16} << 20;
const size_t kSlots = 4;

using Consumer = std::function<int(const unsigned char*, size_t)>;

// Hands each piece to `use` in order, from offset 0 to the end.
int ReadInTurn(int fd, size_t iBuf, const Consumer& use) {
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[iBuf]);
    if (!buf) return -ENOMEM;
    off_t pos = 0;
    for (;;) {
        ssize_t n = RetryEintr([&] { return pread(fd, buf.get(), iBuf, pos); });
        if (n < 0) return ErrnoResult();
        if (n == 0) return 0;
        int rc = use(buf.get(), static_cast<size_t>(n));
        if (rc != 0) return rc;
        pos += n;
    }
}

// Reads a descriptor from offset 0 to its end on a thread of its own, a few
// buffers ahead of the consumer. The destructor stops and joins the thread
// on every path.
class ReadAhead {
public:
    explicit ReadAhead(int fd) : fd_(fd) {}
    ~ReadAhead() { Stop(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // 0, or -ENOMEM / -EAGAIN when no buffers or no thread could be had.
    int Start() {
        for (Slot& s : slots_) {
            s.data.reset(new (std::nothrow) unsigned char[kReadSize]);
            if (!s.data) return -ENOMEM;
        }
        try {
            thread_ = std::thread(&ReadAhead::Run, this);
        } catch (const std::system_error&) {
            return -EAGAIN;
        }
        return 0;
    }

    // As ReadInTurn.
    int Drain(const Consumer& use) {
        for (size_t r = 0;; r = (r + 1) % kSlots) {
            size_t n;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return filled_ > 0 || done_; });
                if (filled_ == 0) return err_;
                n = slots_[r].n;
            }
            int rc = use(slots_[r].data.get(), n);
            if (rc != 0) return rc;
            std::lock_guard<std::mutex> lock(mutex_);
            --filled_;
            changed_.notify_one();
        }
    }

private:
    struct Slot {
        std::unique_ptr<unsigned char[]> data;
        size_t n = 0;
    };

    void Run() {
        off_t pos = 0;
        for (size_t w = 0;; w = (w + 1) % kSlots) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || filled_ < kSlots; });
                if (stop_) return;
            }
            ssize_t n = RetryEintr([&] { return pread(fd_, slots_[w].data.get(), kReadSize, pos); });
            int err = n < 0 ? ErrnoResult() : 0;
            std::lock_guard<std::mutex> lock(mutex_);
            if (n <= 0) {
                err_ = err;
                done_ = true;
                changed_.notify_one();
                return;
            }
            slots_[w].n = static_cast<size_t>(n);
            pos += n;
            ++filled_;
            changed_.notify_one();
        }
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            changed_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
    }

    const int fd_;
    Slot slots_[kSlots];
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t filled_ = 0;  // slots read and not yet consumed
    bool done_ = false;  // the reader reached the end or failed
    bool stop_ = false;
    int err_ = 0;
    std::thread thread_;
};

int ReadAll(int fd, off_t iSize, const Consumer& use) {
    if (iSize >= kReadAheadFrom) {
        NoCancel noCancel;
        ReadAhead ahead(fd);
        if (ahead.Start() == 0) return ahead.Drain(use);
        // Without a thread the file is still hashed, only slower.
    }
    // A small file needs no large buffer; one that grows while it is read
    // is still read to its end.
    size_t iBuf = std::max<size_t>(4096, std::min<uint64_t>(static_cast<uint64_t>(iSize), kReadSize));
    return ReadInTurn(fd, iBuf, use);
}

}  // namespace

int ContentHashOfFd(int fd, std::string& hex, uint64_t* pBytes) { return ContentHashOfFd(fd, hex, pBytes, nullptr); }

int ContentHashOfFd(int fd, std::string& hex, uint64_t* pBytes, const std::atomic<bool>* pAbort) {
    struct stat st;
    if (fstat(fd, &st) != 0) return ErrnoResult();
    if (!S_ISREG(st.st_mode)) return -EINVAL;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    ContentHasher hasher;
    int rc = ReadAll(fd, st.st_size, [&](const unsigned char* p, size_t n) {
        if (pAbort && pAbort->load(std::memory_order_relaxed)) return -ECANCELED;
        return hasher.Update(p, n);
    });
    if (rc != 0) return rc;
    if (pBytes) *pBytes = hasher.Bytes();
    return hasher.Final(hex);
}

int ContentHashOfFile(const char* pszPath, std::string& hex, uint64_t* pBytes) {
    return ContentHashOfFile(pszPath, hex, pBytes, nullptr);
}

int ContentHashOfFile(const char* pszPath, std::string& hex, uint64_t* pBytes, const std::atomic<bool>* pAbort) {
    if (!pszPath) return -EINVAL;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the descriptor
    // is then refused as not a regular file.
    UniqueFd fd(open(pszPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return ErrnoResult();
    return ContentHashOfFd(fd.get(), hex, pBytes, pAbort);
}

}  // namespace sky
