// The administrator's log (the daemon's only argument): one readable line
// per action carried out, "YYYY-MM-DDTHH:MM:SSZ text". Never a token: only
// paths, actions and outcomes are written here.
//
// The file is opened without following a link and kept below 4 MiB: a line
// that would pass the limit first moves the file to "<log>.1" (replacing
// the old one there), so one old file is kept. Any thread may write.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "sys_result.h"

namespace sky::sync {

class ActionLog {
public:
    static constexpr int64_t kLimit = 4 * 1024 * 1024;

    // Opens (creating, mode 0600) the log at `path`. 0 or a negative errno.
    int Open(const std::string& path);
    // Writes one line stamped now; the text's line breaks and other control
    // bytes are shown escaped, so each call is one line.
    void Write(std::string_view text);
    void Writef(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The line as written for `text` at `t`, newline included.
    static std::string FormatLine(time_t t, std::string_view text);

private:
    int OpenFile();
    void RotateFor(size_t line_size);

    std::mutex mutex_;
    UniqueFd dir_;
    std::string name_;
    UniqueFd fd_;
    int64_t size_ = 0;
};

}  // namespace sky::sync
