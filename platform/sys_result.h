// Turning errno into a result, and an owned descriptor. Shared by every
// layer; the owners of folder and stdio streams are in sys_handles.h.
#pragma once

#include <cerrno>
#include <string>
#include <unistd.h>

namespace sky {

// The current errno as a negative result; iNone (-1 unless given) when
// errno holds nothing, as after a look-up that simply found no entry.
inline int ErrnoResult(int iNone = -1) { return errno > 0 ? -errno : iNone; }

// Retries a system call interrupted by a signal.
template <typename F>
auto RetryEintr(F f) -> decltype(f()) {
    decltype(f()) r;
    do {
        r = f();
    } while (r == -1 && errno == EINTR);
    return r;
}

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Writes the whole buffer; 0 or a negative errno.
int WriteAll(int fd, const void* pData, size_t iLen);
// Reads the whole descriptor into `out`, refusing more than `iLimit` bytes
// (-EFBIG). 0 or a negative errno.
int ReadAll(int fd, size_t iLimit, std::string& out);

}  // namespace sky
