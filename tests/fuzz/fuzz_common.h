// Shared by the fuzz targets: the fuzzer's bytes as the text the client
// would have received, parsed the way the client parses answers.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "plinth.h"

namespace fuzz {

inline json_object* ParseAnswer(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    return Json_From_String(text.c_str());
}

// The client's diagnostics would drown the fuzzer's own output.
inline void QuietDiagnostics() {
    static bool done = false;
    if (done) return;
    done = true;
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
}

}  // namespace fuzz
