/*
 * Keeps the times of recent failed sign-ins in two books, one by user name and one by address, and
 * works out the wait before the next attempt. RetryAfter takes the longer wait of the two; Failed
 * adds to both.
 */
#include "signin_limit.h"

#include <algorithm>

namespace sky::web {

namespace {

void Forget(std::deque<time_t>& times, time_t now) {
    while (!times.empty() && now - times.front() >= SignInLimit::kWindow) times.pop_front();
}

}  // namespace

time_t SignInLimit::Wait(Book& book, const std::string& key, time_t now) {
    auto it = book.find(key);
    if (it == book.end()) return 0;
    Forget(it->second, now);
    if (it->second.empty()) {
        book.erase(it);
        return 0;
    }
    if (it->second.size() < kFailures) return 0;
    // Failures at 100, 110, 120, 130 and 140 make an attempt at 150 wait 60 - (150 - 100) = 10
    // seconds; at 160 Forget drops the first and four do not block.
    return std::max<time_t>(1, kWindow - (now - it->second.front()));
}

void SignInLimit::Note(Book& book, const std::string& key, time_t now) {
    // A key already in the book adds no entry, so it never sets off the clearing.
    if (book.size() >= kKeys && book.find(key) == book.end()) {
        for (auto it = book.begin(); it != book.end();) {
            Forget(it->second, now);
            it = it->second.empty() ? book.erase(it) : std::next(it);
        }
        // Still full of live entries: a tenth goes at once, so that the
        // next look over the whole book is a thousand failures away.
        while (book.size() > kKeys - kKeys / 10) book.erase(book.begin());
    }
    auto& times = book[key];
    times.push_back(now);
    while (times.size() > kFailures) times.pop_front();
}

time_t SignInLimit::RetryAfter(const std::string& user, const std::string& address, time_t now) {
    return std::max(Wait(users_, user, now), Wait(addresses_, address, now));
}

void SignInLimit::Failed(const std::string& user, const std::string& address, time_t now) {
    Note(users_, user, now);
    Note(addresses_, address, now);
}

}  // namespace sky::web
