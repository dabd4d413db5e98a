// Small-file reading and descriptor polling.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plinth.h"
#include "sys_result.h"

// Reads a small regular file into a malloc'd string that the caller frees, and polls a descriptor
// for input. The reader clears the output pointer before opening and sets it only after the copy,
// so a missing file leaves null there. The two functions share no state.
int Cache_Conf_File(const char* pszPath, char** ppszText) {
    if (!pszPath || !ppszText) {
        errno = EINVAL;
        return -EINVAL;
    }
    *ppszText = nullptr;
    sky::UniqueFd fd(open(pszPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) return sky::ErrnoResult();
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return sky::ErrnoResult();
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -EINVAL;
    }
    std::string text;
    int rc = sky::ReadAll(fd.get(), 1u << 20, text);
    if (rc != 0) {
        errno = -rc;
        return rc;
    }
    char* p = static_cast<char*>(malloc(text.size() + 1));
    if (!p) {
        errno = ENOMEM;
        return -ENOMEM;
    }
    memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    *ppszText = p;
    return 0;
}

int Is_FD_Ready_To_Read(int fd, int iTimeoutMs) {
    if (fd < 0) return -EBADF;
    struct pollfd p = {fd, POLLIN, 0};
    int rc = sky::RetryEintr([&] { return poll(&p, 1, iTimeoutMs); });
    if (rc < 0) return sky::ErrnoResult();
    // A hangup or error without POLLIN counts as not ready: rc is 1, the result 0.
    return rc > 0 && (p.revents & POLLIN) ? 1 : 0;
}
