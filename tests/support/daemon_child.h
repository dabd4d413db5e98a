// The application's daemon program started by hand as a user, the way
// start-stop-daemon would, so that its exit status and its standard error
// (a sanitizer's report) are seen.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace skytest {

class DaemonChild {
public:
    DaemonChild(const std::string& user, const std::vector<std::string>& args);
    // Kills and reaps it unless it has already exited.
    ~DaemonChild();
    DaemonChild(const DaemonChild&) = delete;
    DaemonChild& operator=(const DaemonChild&) = delete;

    pid_t pid() const { return pid_; }
    // Its exit status (128 + signal when killed), or -1 while it still runs
    // after the limit.
    int Exit(std::chrono::milliseconds limit);
    std::string Err() const;

private:
    std::string err_;
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace skytest
