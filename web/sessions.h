// The monitor's table of signed-in sessions. The worker only ever holds the
// id a browser sent; who it stands for, and whether it is still alive, is
// decided here. Times are seconds of a monotonic clock, passed in.
#pragma once

#include <cstddef>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sky::web {

struct Session {
    std::string user;
    std::string csrf;
    time_t last_used = 0;
    // OAuth states handed out for this session: value and expiry.
    std::vector<std::pair<std::string, time_t>> states;
};

class SessionTable {
public:
    // What one user, and everyone together, may hold: the oldest goes first.
    static constexpr size_t kPerUser = 16;
    static constexpr size_t kTotal = 4096;
    static constexpr size_t kStatesPerSession = 4;
    static constexpr time_t kStateLifetime = 600;

    explicit SessionTable(time_t idle_seconds) : idle_(idle_seconds) {}

    // A new session for the user: its id (256 random bits as hex) and its
    // CSRF token in *csrf; "" when the kernel gave no randomness.
    std::string Create(const std::string& user, time_t now, std::string* csrf);
    // The live session of an id, its idle time restarted; an expired one is
    // dropped.
    std::optional<Session> Use(const std::string& id, time_t now);
    void End(const std::string& id);
    // A fresh OAuth state bound to the session; "" when there is no such
    // session.
    std::string NewState(const std::string& id, time_t now);
    // The session id a state was handed out for, when it is known and has
    // not expired. The state is spent either way: it never matches twice.
    std::optional<std::string> TakeState(const std::string& state, time_t now);
    size_t Size() const { return sessions_.size(); }

private:
    void DropOldest(const std::string* user);

    time_t idle_;
    std::map<std::string, Session> sessions_;
};

}  // namespace sky::web
