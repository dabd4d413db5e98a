/*
 * Moves whole buffers and streams through a descriptor, looping because a single read or write may
 * handle only part of the data.
 */
#include "sys_result.h"

namespace sky {

int WriteAll(int fd, const void* pData, size_t iLen) {
    const char* p = static_cast<const char*>(pData);
    while (iLen > 0) {
        ssize_t n = RetryEintr([&] { return ::write(fd, p, iLen); });
        if (n < 0) return ErrnoResult();
        p += n;
        iLen -= static_cast<size_t>(n);
    }
    return 0;
}

int ReadAll(int fd, size_t iLimit, std::string& out) {
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = RetryEintr([&] { return ::read(fd, buf, sizeof buf); });
        if (n < 0) return ErrnoResult();
        if (n == 0) return 0;
        // Checked before appending, so `out` never grows past iLimit; exactly iLimit bytes are
        // accepted.
        if (out.size() + static_cast<size_t>(n) > iLimit) return -EFBIG;
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace sky
