// One client of the status socket: its action word comes in, its answer
// goes out, never waiting on the client (the descriptor is non-blocking and
// every step does what it can at once).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sys_result.h"

namespace sky::sync {

class StatusConnection {
public:
    using Answerer = std::function<std::string(std::string_view action)>;

    StatusConnection(UniqueFd fd, int64_t deadline_ms) : fd_(std::move(fd)), deadline_ms_(deadline_ms) {}

    int Fd() const { return fd_.get(); }
    int64_t DeadlineMs() const { return deadline_ms_; }
    // What to poll for: the word first, then room for the answer.
    short Events() const;
    // Reads or writes what is ready; true once the connection is done with
    // (answered, gone, or failed) and can be closed.
    bool Step(const Answerer& answer, size_t max_action);

private:
    bool Read(const Answerer& answer, size_t max_action);
    bool Write();

    UniqueFd fd_;
    int64_t deadline_ms_;
    std::string in_;
    std::string out_;  // the answer and its NUL, once made
    size_t sent_ = 0;
    bool answered_ = false;
};

}  // namespace sky::sync
