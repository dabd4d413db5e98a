// Captures this process's standard error (the diagnostic stream) for the
// life of the object.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"

namespace dbxtest {

// Points the standard error descriptor at an in-memory file and keeps a duplicate of the old one,
// which the destructor puts back before closing both. Text reads all that was written so far, and
// the message queries read it afresh on each call, so they can be used while the capture is still
// running.
class DiagCapture {
public:
    DiagCapture() : sink_(memfd_create("diag", MFD_CLOEXEC)), saved_(dup(STDERR_FILENO)) {
        if (sink_ < 0 || saved_ < 0 || dup2(sink_, STDERR_FILENO) < 0) throw std::runtime_error("capture stderr");
    }
    ~DiagCapture() {
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(sink_);
    }
    DiagCapture(const DiagCapture&) = delete;
    DiagCapture& operator=(const DiagCapture&) = delete;

    std::string Text() const {
        // The two descriptors made equal by dup2 share one file offset, so the current position is
        // the end of what was written. Reading with pread leaves that offset alone, and later
        // messages still land after the earlier ones.
        off_t end = lseek(sink_, 0, SEEK_CUR);
        std::string text(static_cast<size_t>(end > 0 ? end : 0), '\0');
        if (end > 0 && pread(sink_, &text[0], text.size(), 0) != end) text.clear();
        return text;
    }
    // The messages without their "[unit:line]->\t" prefix.
    std::vector<std::string> Messages() const { return skytest::DiagMessages(Text()); }
    bool Has(const std::string& message) const {
        auto m = Messages();
        return std::find(m.begin(), m.end(), message) != m.end();
    }
    size_t Count(const std::string& message) const {
        auto m = Messages();
        return static_cast<size_t>(std::count(m.begin(), m.end(), message));
    }

private:
    int sink_;
    int saved_;
};

}  // namespace dbxtest
