// The root side of the console: answers the worker's requests. It keeps the
// sessions itself, so the worker can act only for a user who signed in
// through it; every state-changing request must carry its session's CSRF
// token, and every administrator's request is checked against the admin
// group again. Handle() may run on several threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "backend.h"
#include "json_reply.h"
#include "messages.h"
#include "sessions.h"
#include "signin_limit.h"

namespace sky::web {

class Monitor {
public:
    // `now_ms`: a monotonic clock in milliseconds (the tests move it).
    Monitor(Backend& backend, int session_idle, std::function<int64_t()> now_ms = nullptr);
    // The reply to one request (its id copied); a message that is no
    // request gets a 400.
    Message Handle(const Message& request);

private:
    struct Caller {
        std::string session;
        std::string user;
        std::string csrf;
    };
    // The request's session, with its CSRF token checked when asked for;
    // false and the refusal in *refusal otherwise.
    bool Authenticate(const Message& request, bool csrf, Caller& caller, Message* refusal);
    bool Administrator(const Message& request, bool csrf, Caller& caller, Message* refusal);
    Message Dispatch(const Message& request);

    Message SignIn(const Message& request);
    Message SignOut(const Message& request);
    Message Me(const Message& request);
    Message Status(const Message& request);
    Message Action(const Message& request);
    Message SettingsGet(const Message& request);
    Message SettingsPut(const Message& request);
    Message Folders(const Message& request);
    Message Activity(const Message& request);
    Message Connect(const Message& request);
    Message ConnectCode(const Message& request);
    Message OAuthCallback(const Message& request);
    Message Disconnect(const Message& request);
    Message Users(const Message& request);
    Message UserSet(const Message& request);
    Message Daemons(const Message& request);

    // The daemon's status object with "running", from a cache that lives
    // half a second: many open pages of one user cost the daemon one query.
    Json DaemonStatus(const std::string& user);
    // The account summary of a connected user, kept a minute.
    Json Account(const std::string& user);
    void Forget(const std::string& user);
    Message LoginWith(const std::string& user, const std::string& code, const char* field);
    time_t Seconds() const { return static_cast<time_t>(now_ms_() / 1000); }

    Backend& backend_;
    std::function<int64_t()> now_ms_;
    std::mutex mutex_;  // guards everything below
    SessionTable sessions_;
    SignInLimit limit_;
    struct Cached {
        int64_t at = 0;
        std::string text;
    };
    std::map<std::string, Cached> status_;
    std::map<std::string, Cached> accounts_;
};

// A NAS user name as the console accepts one: what a path component and
// a lock name can hold.
bool IsUserName(const std::string& name);

}  // namespace sky::web
