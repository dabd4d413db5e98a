/*
 * Turns one request message into one reply: Handle checks its shape, Dispatch picks the handler by
 * type, and the handlers that need a session begin with Authenticate, while SignIn checks a
 * password to create one. Sessions, the sign-in limit and two short-lived caches are guarded by
 * mutex_. It is not held during slow backend calls such as password checks and daemon queries, so
 * that these do not hold up other requests. The mutex is not recursive, so helpers that lock it
 * must be called without it held.
 */
#include "monitor.h"

#include <time.h>

#include <cstring>

#include "secret_text.h"

namespace sky::web {

namespace {

// Unaffected by changes of the wall clock: 5 s and 250000000 ns give 5250. The cast comes before
// the multiplication to keep it in 64 bits.
int64_t MonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const char kWrongPassword[] = "Wrong user name or password";

}  // namespace

bool IsUserName(const std::string& name) {
    // A leading dash could be read as an option where the name is a program argument, and refusing
    // a leading dot rules out . and .. as names. The slash is not in the set below, and 65
    // characters are too many.
    if (name.empty() || name.size() > 64 || name[0] == '-' || name[0] == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

Monitor::Monitor(Backend& backend, int session_idle, std::function<int64_t()> now_ms)
    : backend_(backend), now_ms_(now_ms ? std::move(now_ms) : MonotonicMs), sessions_(session_idle) {}

Message Monitor::Handle(const Message& request) {
    // The field count is checked here once, so handlers may index the six fields without checking
    // again.
    Message reply = IsRequest(request.type) && request.fields.size() == kRequestFields
                        ? Dispatch(request)
                        : ErrorReply(400, "not a request");
    // The reply repeats the request's id, so the two can be matched.
    reply.id = request.id;
    return reply;
}

Message Monitor::Dispatch(const Message& r) {
    switch (r.type) {
        case MsgType::SignIn: return SignIn(r);
        case MsgType::SignOut: return SignOut(r);
        case MsgType::Me: return Me(r);
        case MsgType::Status: return Status(r);
        case MsgType::Action: return Action(r);
        case MsgType::SettingsGet: return SettingsGet(r);
        case MsgType::SettingsPut: return SettingsPut(r);
        case MsgType::Folders: return Folders(r);
        case MsgType::Activity: return Activity(r);
        case MsgType::Connect: return Connect(r);
        case MsgType::ConnectCode: return ConnectCode(r);
        case MsgType::OAuthCallback: return OAuthCallback(r);
        case MsgType::Disconnect: return Disconnect(r);
        case MsgType::Users: return Users(r);
        case MsgType::UserSet: return UserSet(r);
        case MsgType::Daemons: return Daemons(r);
        default: return ErrorReply(400, "not a request");
    }
}

bool Monitor::Authenticate(const Message& r, bool csrf, Caller& caller, Message* refusal) {
    std::optional<Session> s;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        s = sessions_.Use(r.fields[kSession], Seconds());
    }
    if (!s) {
        *refusal = ErrorReply(401, "Not signed in");
        return false;
    }
    // The session comes first: an unknown one gets 401 whatever the token, and a known one with a
    // wrong token 403.
    if (csrf && !SameToken(r.fields[kCsrf], s->csrf)) {
        *refusal = ErrorReply(403, "Missing or wrong CSRF token");
        return false;
    }
    caller.session = r.fields[kSession];
    caller.user = s->user;
    caller.csrf = s->csrf;
    return true;
}

bool Monitor::Administrator(const Message& r, bool csrf, Caller& caller, Message* refusal) {
    if (!Authenticate(r, csrf, caller, refusal)) return false;
    if (backend_.IsAdmin(caller.user)) return true;
    *refusal = ErrorReply(403, "For administrators only");
    return false;
}

Message Monitor::SignIn(const Message& r) {
    const std::string& user = r.fields[kArg1];
    std::string password = r.fields[kArg2];
    if (user.empty()) return ErrorReply(400, "A user name is needed", "user");
    if (password.empty()) return ErrorReply(400, "A password is needed", "password");
    time_t wait;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Asked before the password is checked, so a blocked sign-in costs no check.
        wait = limit_.RetryAfter(user, r.fields[kAddress], Seconds());
    }
    if (wait > 0) {
        Wipe(password);
        Message m = ErrorReply(429, "Too many failed sign-ins; try again later");
        m.fields[kRetryAfter] = std::to_string(wait);
        return m;
    }
    // The order matters: a malformed name stops before it reaches the backend. A wrong password, a
    // bad name and an account that is no NAS user get the same 401, which does not tell which it
    // was.
    bool ok = IsUserName(user) && backend_.CheckPassword(user, password) && backend_.IsNasUser(user);
    Wipe(password);
    std::lock_guard<std::mutex> guard(mutex_);
    if (!ok) {
        limit_.Failed(user, r.fields[kAddress], Seconds());
        return ErrorReply(401, kWrongPassword);
    }
    std::string csrf;
    std::string id = sessions_.Create(user, Seconds(), &csrf);
    if (id.empty()) return ErrorReply(503, "No randomness for a session");
    json_object* o = json_object_new_object();
    json_object_object_add(o, "user", json_object_new_string(user.c_str()));
    json_object_object_add(o, "admin", json_object_new_boolean(backend_.IsAdmin(user)));
    json_object_object_add(o, "csrf", json_object_new_string(csrf.c_str()));
    Message m = Reply(200, o);
    m.fields[kCookie] = id;
    return m;
}

Message Monitor::SignOut(const Message& r) {
    Caller c;
    Message refusal;
    if (!Authenticate(r, true, c, &refusal)) return refusal;
    std::lock_guard<std::mutex> guard(mutex_);
    sessions_.End(c.session);
    json_object* o = json_object_new_object();
    json_object_object_add(o, "signed_in", json_object_new_boolean(false));
    return Reply(200, o);
}

Message Monitor::Me(const Message& r) {
    Caller c;
    Message refusal;
    if (!Authenticate(r, false, c, &refusal)) return refusal;
    json_object* o = json_object_new_object();
    json_object_object_add(o, "user", json_object_new_string(c.user.c_str()));
    json_object_object_add(o, "admin", json_object_new_boolean(backend_.IsAdmin(c.user)));
    json_object_object_add(o, "csrf", json_object_new_string(c.csrf.c_str()));
    json_object_object_add(o, "enabled", json_object_new_boolean(backend_.IsEnabled(c.user)));
    bool connected = backend_.IsConnected(c.user);
    json_object_object_add(o, "connected", json_object_new_boolean(connected));
    // release hands the object to o, which then frees it; a null from Account becomes JSON null.
    json_object_object_add(o, "account", connected ? Account(c.user).release() : nullptr);
    json_object_object_add(o, "paste_code", json_object_new_boolean(!backend_.RedirectsHere()));
    return Reply(200, o);
}

// Makes the next DaemonStatus and Account of this user ask the backend again instead of using
// cached text.
void Monitor::Forget(const std::string& user) {
    std::lock_guard<std::mutex> guard(mutex_);
    status_.erase(user);
    accounts_.erase(user);
}

Json Monitor::DaemonStatus(const std::string& user) {
    const int64_t now = now_ms_();
    std::string text;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = status_.find(user);
        // In milliseconds: stored at 1000, the text serves until 1499 and is asked for again at
        // 1500.
        if (it != status_.end() && now - it->second.at < 500) text = it->second.text;
    }
    if (text.empty()) {
        std::string answer;
        Json doc;
        if (backend_.AskDaemon(user, "status", answer) == 0) doc = ParseJson(answer);
        if (!doc || !json_object_is_type(doc.get(), json_type_object)) doc.reset(json_object_new_object());
        // running follows from the daemon having answered at all, even with something that is no
        // JSON object; the object then holds nothing else.
        json_object_object_add(doc.get(), "running", json_object_new_boolean(!answer.empty()));
        text = json_object_to_json_string_ext(doc.get(), JSON_C_TO_STRING_PLAIN);
        std::lock_guard<std::mutex> guard(mutex_);
        // Checked before the insert, so the map reaches at most 4097 users before it is emptied;
        // that bounds memory at the cost of asking again.
        if (status_.size() > 4096) status_.clear();
        status_[user] = Cached{now, text};
    }
    return ParseJson(text);
}

Json Monitor::Account(const std::string& user) {
    const int64_t now = now_ms_();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = accounts_.find(user);
        if (it != accounts_.end() && now - it->second.at < 60000) return ParseJson(it->second.text);
    }
    CtlRun run = backend_.Ctl({"userinfo", user}, "");
    Json doc = ParseJson(run.out);
    json_object* info = nullptr;
    // Failures return null and are not cached, so the next call tries again.
    if (run.status != 0 || !doc || !json_object_object_get_ex(doc.get(), "userinfo", &info) ||
        !json_object_is_type(info, json_type_object))
        return nullptr;
    // info belongs to doc and goes with it, so its text is kept and parsed anew.
    std::string text = json_object_to_json_string_ext(info, JSON_C_TO_STRING_PLAIN);
    std::lock_guard<std::mutex> guard(mutex_);
    if (accounts_.size() > 4096) accounts_.clear();
    accounts_[user] = Cached{now, text};
    return ParseJson(text);
}

}  // namespace sky::web
