/*
 * Appends escaped, time-stamped lines to a log file and rotates it by size. Open keeps the
 * folder's descriptor, and each later open or rename goes through it by name. Write formats
 * outside the mutex, then under it reopens if needed, rotates and appends, with size_ following
 * the file's length.
 */
#include "action_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "clock.h"
#include "status_board.h"

namespace sky::sync {

namespace {

void AppendEscaped(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    for (unsigned char c : text) {
        // Bytes from 0x80 up pass unchanged, so UTF-8 paths stay readable. The backslash itself is
        // doubled, so a path that holds the four characters \x0a cannot be mistaken for an escaped
        // line break.
        if (c >= 0x20 && c != 0x7f && c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        out += '\\';
        if (c == '\\') {
            out += '\\';
        } else {
            out += 'x';
            // A line feed, 0x0a, gives the digits 0 and a.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

}  // namespace

std::string ActionLog::FormatLine(time_t t, std::string_view text) {
    std::string line = IsoUtc(t);
    line += ' ';
    AppendEscaped(line, text);
    line += '\n';
    return line;
}

int ActionLog::Open(const std::string& path) {
    size_t slash = path.rfind('/');
    // "a.log" gives the folder ".", "/a.log" gives "/", and "/var/log/a.log" gives "/var/log".
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name_.empty() || name_ == "." || name_ == "..") return -EINVAL;
    dir_.reset(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir_.valid()) return ErrnoResult();
    std::lock_guard<std::mutex> guard(mutex_);
    return OpenFile();
}

// Relative to the folder opened once, never through a link.
int ActionLog::OpenFile() {
    fd_.reset(openat(dir_.get(), name_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_.valid()) return ErrnoResult();
    struct stat st;
    // The check is made on the open descriptor, so it covers the very file that will be written.
    if (fstat(fd_.get(), &st) != 0) return ErrnoResult();
    if (!S_ISREG(st.st_mode)) {
        fd_.reset();
        return -EINVAL;
    }
    // What an existing log already holds counts towards the limit.
    size_ = st.st_size;
    return 0;
}

void ActionLog::RotateFor(size_t line_size) {
    // An empty file is never moved, so a line longer than the limit is still written, alone.
    if (size_ + static_cast<int64_t>(line_size) <= kLimit || size_ == 0) return;
    const std::string old = name_ + ".1";
    if (renameat(dir_.get(), name_.c_str(), dir_.get(), old.c_str()) != 0) return;
    // The old descriptor still points at the renamed file; opening the name again makes a new one
    // and sets size_ afresh.
    OpenFile();
}

void ActionLog::Write(std::string_view text) {
    std::string line = FormatLine(NowSeconds(), text);
    std::lock_guard<std::mutex> guard(mutex_);
    // A file that could not be opened again after a rotation is tried anew.
    if (!fd_.valid() && (!dir_.valid() || OpenFile() != 0)) return;
    RotateFor(line.size());
    if (!fd_.valid() || WriteAll(fd_.get(), line.data(), line.size()) != 0) return;
    size_ += static_cast<int64_t>(line.size());
}

void ActionLog::Writef(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    // vsnprintf uses up its va_list, so the length is measured on a copy and `ap` is kept for the
    // real formatting.
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // One byte more than the text, for the closing NUL that pop_back removes below; a failed or
    // empty format ends as an empty line.
    std::string text(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
    if (n > 0) vsnprintf(&text[0], text.size(), format, ap);
    va_end(ap);
    text.pop_back();
    Write(text);
}

}  // namespace sky::sync
