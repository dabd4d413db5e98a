// Failed sign-ins slow the next ones down: after kFailures failures of one
// user name, or from one address, within kWindow seconds, further attempts
// wait until the oldest of them is that old. Times are passed in.
#pragma once

#include <ctime>
#include <deque>
#include <map>
#include <string>

namespace sky::web {

class SignInLimit {
public:
    static constexpr size_t kFailures = 5;
    static constexpr time_t kWindow = 60;
    // Names and addresses followed at most: a flood of made-up names must
    // not grow the monitor without bound.
    static constexpr size_t kKeys = 10000;

    // Seconds to wait before this attempt may go ahead; 0 when it may now.
    time_t RetryAfter(const std::string& user, const std::string& address, time_t now);
    void Failed(const std::string& user, const std::string& address, time_t now);

private:
    using Book = std::map<std::string, std::deque<time_t>>;
    static time_t Wait(Book& book, const std::string& key, time_t now);
    static void Note(Book& book, const std::string& key, time_t now);

    Book users_;
    Book addresses_;
};

}  // namespace sky::web
