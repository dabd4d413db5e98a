/*
 * Points descriptor 2 at an in-memory file while the object lives and puts the old one back at its
 * end, so output that bypasses the C++ streams is caught too. The text can be read at any time, as
 * reading leaves the write position alone.
 */
#include "capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "harness.h"
#include "sys_result.h"

namespace skytest {

StderrCapture::StderrCapture() {
    sink_ = memfd_create("stderr-capture", MFD_CLOEXEC);
    saved_ = dup(STDERR_FILENO);
    if (sink_ < 0 || saved_ < 0 || dup2(sink_, STDERR_FILENO) < 0) throw std::runtime_error("capture stderr");
}

StderrCapture::~StderrCapture() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(sink_);
}

std::string StderrCapture::Text() {
    std::string text;
    // Descriptor 2 shares this offset with sink_, so it equals the number of bytes written.
    off_t end = lseek(sink_, 0, SEEK_CUR);
    text.resize(static_cast<size_t>(end));
    if (end > 0 && pread(sink_, &text[0], text.size(), 0) != end) text.clear();
    return text;
}

std::vector<std::string> StderrCapture::Messages() { return DiagMessages(Text()); }

bool HasRun(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    // Without this, an empty run would not be found in empty lines, where begin equals end.
    if (wanted.empty()) return true;
    return std::search(lines.begin(), lines.end(), wanted.begin(), wanted.end()) != lines.end();
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace skytest
