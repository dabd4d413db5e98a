/*
 * Keeps the signed-in sessions in memory, each under a random id with its user, CSRF token and the
 * one-time states of its connection requests. Create makes a session, Use looks it up and keeps it
 * alive, and NewState and TakeState find it again after the service's redirect. Nothing here
 * locks, so callers must hold one mutex around each call. An idle session is removed when Use next
 * meets it, not by a timer.
 */
#include "sessions.h"

#include <algorithm>

#include "secret_text.h"

namespace sky::web {

namespace {

constexpr size_t kIdBytes = 32;

}  // namespace

void SessionTable::DropOldest(const std::string* user) {
    auto oldest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (user && it->second.user != *user) continue;
        if (oldest == sessions_.end() || it->second.last_used < oldest->second.last_used) oldest = it;
    }
    if (oldest != sessions_.end()) sessions_.erase(oldest);
}

std::string SessionTable::Create(const std::string& user, time_t now, std::string* csrf) {
    std::string id = RandomHex(kIdBytes);
    std::string token = RandomHex(kIdBytes);
    if (id.empty() || token.empty()) return "";
    size_t mine = static_cast<size_t>(
        std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& kv) { return kv.second.user == user; }));
    // The user's own oldest session goes first, so the total is then checked against a table that
    // may already have room, and another user's session is not dropped needlessly.
    if (mine >= kPerUser) DropOldest(&user);
    if (sessions_.size() >= kTotal) DropOldest(nullptr);
    Session s;
    s.user = user;
    s.csrf = token;
    s.last_used = now;
    sessions_[id] = s;
    *csrf = token;
    return id;
}

std::optional<Session> SessionTable::Use(const std::string& id, time_t now) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    // With idle_ at 600, a session last used 600 seconds ago still works; at 601 it is erased.
    if (now - it->second.last_used > idle_) {
        sessions_.erase(it);
        return std::nullopt;
    }
    it->second.last_used = now;
    return it->second;
}

void SessionTable::End(const std::string& id) { sessions_.erase(id); }

std::string SessionTable::NewState(const std::string& id, time_t now) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return "";
    std::string state = RandomHex(kIdBytes);
    if (state.empty()) return "";
    auto& states = it->second.states;
    states.erase(std::remove_if(states.begin(), states.end(), [&](const auto& s) { return s.second <= now; }),
                 states.end());
    // New states are appended, so the first is the oldest.
    if (states.size() >= kStatesPerSession) states.erase(states.begin());
    states.emplace_back(state, now + kStateLifetime);
    return state;
}

std::optional<std::string> SessionTable::TakeState(const std::string& state, time_t now) {
    if (state.empty()) return std::nullopt;
    for (auto& [id, session] : sessions_) {
        auto& states = session.states;
        for (auto s = states.begin(); s != states.end(); ++s) {
            if (!SameToken(s->first, state)) continue;
            // Worked out before the erase, which invalidates `s`. The state is erased live or not,
            // so it can be taken only once.
            bool live = s->second > now && now - session.last_used <= idle_;
            states.erase(s);
            if (!live) return std::nullopt;
            session.last_used = now;
            return id;
        }
    }
    return std::nullopt;
}

}  // namespace sky::web
