// Collects what the code under test writes to standard error, so a test
// can assert on its diagnostic lines.
#pragma once

#include <string>
#include <vector>

namespace skytest {

class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far (the capture goes on).
    std::string Text();
    // The messages without their "[unit:line]->\t" prefix.
    std::vector<std::string> Messages();

private:
    int saved_ = -1;
    int sink_ = -1;
};

// True when `lines` holds `wanted` as a contiguous run, in order.
bool HasRun(const std::vector<std::string>& lines, const std::vector<std::string>& wanted);
bool Contains(const std::vector<std::string>& lines, const std::string& line);

}  // namespace skytest
