// What a signed-in user asks for their own sync.
#include <cstring>

#include "monitor.h"

namespace sky::web {

namespace {

// What an authorisation code from the service looks like; anything else is
// refused before it reaches the controller.
bool IsCode(const std::string& code) {
    // One to 512 characters of the set a URL carries unescaped. A line break is refused too, so
    // the code plus "\n" that LoginWith sends is exactly one line.
    if (code.empty() || code.size() > 512) return false;
    for (char c : code) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.' || c == '~';
        if (!ok) return false;
    }
    return true;
}

// A folder of the account as the daemon's index names it: "" or "/" for
// the top, else "/" and components, none of them "." or "..".
bool IsAccountPath(const std::string& path) {
    if (path.empty() || path == "/") return true;
    if (path[0] != '/' || path.size() > 4096 || path.back() == '/') return false;
    // Walks the components after the leading slash. For "/a/b" (size 4) `at` goes 1, 3, 5 and the
    // parts are "a" and "b"; for "/a//b" the part at 3 is empty and the path is refused.
    size_t at = 1;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    // The unsigned type matters: where plain char is signed, the bytes of a UTF-8 name such as "é"
    // are negative, would count as below 0x20 and get the path refused.
    for (unsigned char c : path)
        if (c < 0x20) return false;
    return true;
}

// Also the answer when the daemon did reply, but not with a JSON object.
Message DaemonDown() { return ErrorReply(409, "The sync daemon is not running"); }

json_object* Flag(const char* key, bool value) {
    json_object* o = json_object_new_object();
    json_object_object_add(o, key, json_object_new_boolean(value));
    return o;
}

}  // namespace

Message Monitor::Status(const Message& r) {
    Caller c;
    Message refusal;
    if (!Authenticate(r, false, c, &refusal)) return refusal;
    return Reply(200, DaemonStatus(c.user).release());
}

Message Monitor::Action(const Message& r) {
    Caller c;
    Message refusal;
    if (!Authenticate(r, true, c, &refusal)) return refusal;
    const std::string& action = r.fields[kArg1];
    // The word goes to the daemon as it is, so only these three are let through.
    if (action != "pause" && action != "resume" && action != "rescan") return ErrorReply(404, "No such action");
    std::string answer;
    if (backend_.AskDaemon(c.user, action, answer) != 0) return DaemonDown();
    // Done before the answer is parsed: the daemon has already been given the command, even if its
    // answer turns out to be unreadable.
    Forget(c.user);
    Json doc = ParseJson(answer);
    if (!doc || !json_object_is_type(doc.get(), json_type_object)) return DaemonDown();
    return Reply(200, doc.release());
}

Message Monitor::SettingsGet(const Message& r) {
    Caller c;
    Message refusal;
    if (!Authenticate(r, false, c, &refusal)) return refusal;
    CtlRun run = backend_.Ctl({"setconf", c.user}, "");
    Json settings = run.status == 0 ? ParseJson(run.out) : nullptr;
    // The defaults stand in when the controller fails or prints something that is not JSON; the
    // request is refused only when they do not parse either.
    if (!settings) settings = ParseJson(backend_.DefaultSettings(c.user));
    if (!settings) return ErrorReply(409, "No settings can be made for this account");
    json_object* roots = json_object_new_array();
    for (const std::string& root : backend_.Roots(c.user))
        json_object_array_add(roots, json_object_new_string(root.c_str()));
    json_object* o = json_object_new_object();
    json_object_object_add(o, "settings", settings.release());
    json_object_object_add(o, "roots", roots);
    return Reply(200, o);
}

Message Monitor::SettingsPut(const Message& r) {
    Caller c;
    Message refusal;
    if (!Authenticate(r, true, c, &refusal)) return refusal;
    if (!backend_.IsConnected(c.user)) return ErrorReply(409, "Connect an account first");
    CtlRun run = backend_.Ctl({"writeconf", c.user}, r.fields[kArg1]);
    Json doc = ParseJson(run.out);
    // Exit status 0 with JSON is passed on. Otherwise JSON with an "error" text becomes a 400,
    // naming the field if there is one; all else, such as status 0 with unreadable output, is a
    // 409.
    if (run.status == 0 && doc) return Reply(200, doc.release());
    std::string error = StringMember(doc.get(), "error");
    std::string field = StringMember(doc.get(), "field");
    if (error.empty()) return ErrorReply(409, "The settings could not be written");
    return ErrorReply(400, error, field.empty() ? nullptr : field.c_str());
}

Message Monitor::Folders(const Message& r) {
    Caller c;
    Message refusal;
    if (!Authenticate(r, false, c, &refusal)) return refusal;
    const std::string& path = r.fields[kArg1];
    if (!IsAccountPath(path)) return ErrorReply(400, "Not a folder path", "path");
    std::string answer;
    // The top is asked for as "folders:" with nothing after it, whether the request said "" or
    // "/"; "/Docs" becomes "folders:/Docs".
    if (backend_.AskDaemon(c.user, "folders:" + (path == "/" ? std::string() : path), answer) != 0)
        return DaemonDown();
    Json doc = ParseJson(answer);
    if (!doc || !json_object_is_type(doc.get(), json_type_object)) return DaemonDown();
    // An error inside a readable answer is about the path, so it is a 404 on that field, unlike
    // the 409 for a daemon that cannot answer.
    std::string error = StringMember(doc.get(), "error");
    if (!error.empty()) return ErrorReply(404, error, "path");
    return Reply(200, doc.release());
}

Message Monitor::Activity(const Message& r) {
    Caller c;
    Message refusal;
    if (!Authenticate(r, false, c, &refusal)) return refusal;
    std::vector<std::string> lines;
    backend_.Activity(c.user, 50, lines);
    json_object* array = json_object_new_array();
    // Sent backwards: lines a, b, c go out as c, b, a. The length is passed along so that a line
    // holding a NUL byte is not cut short there.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        json_object_array_add(array, json_object_new_string_len(it->data(), static_cast<int>(it->size())));
    json_object* o = json_object_new_object();
    json_object_object_add(o, "lines", array);
    return Reply(200, o);
}

Message Monitor::Connect(const Message& r) {
    Caller c;
    Message refusal;
    if (!Authenticate(r, true, c, &refusal)) return refusal;
    std::string state;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        state = sessions_.NewState(c.session, Seconds());
    }
    // The session may have been ended by another thread since Authenticate; NewState then gives
    // "", as it does when the kernel yields no random bytes.
    if (state.empty()) return ErrorReply(401, "Not signed in");
    // The state is hex and needs no escaping; joining it with "&" relies on AuthorizeUrl() already
    // having a query.
    std::string url = backend_.AuthorizeUrl() + "&state=" + state;
    json_object* o = json_object_new_object();
    json_object_object_add(o, "url", json_object_new_string(url.c_str()));
    json_object_object_add(o, "paste_code", json_object_new_boolean(!backend_.RedirectsHere()));
    return Reply(200, o);
}

Message Monitor::LoginWith(const std::string& user, const std::string& code, const char* field) {
    if (!IsCode(code)) return ErrorReply(400, "That is not a code from the service", field);
    // On standard input: a command line is readable by every user.
    CtlRun run = backend_.Ctl({"login", user, "-"}, code + "\n");
    Forget(user);
    if (run.status != 0) return ErrorReply(400, "The service did not accept the code; connect again", field);
    return Reply(200, Flag("connected", true));
}

Message Monitor::ConnectCode(const Message& r) {
    Caller c;
    Message refusal;
    if (!Authenticate(r, true, c, &refusal)) return refusal;
    return LoginWith(c.user, r.fields[kArg1], "code");
}

// Reached from the service's redirect: the browser sends no cookie of a
// strict one on such a navigation, so the state alone names the session.
Message Monitor::OAuthCallback(const Message& r) {
    std::optional<Session> s;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Both steps run under one lock, so the session cannot be ended between them. The state is
        // spent here even when the service reports an error below, so another try has to begin at
        // Connect. `s` is a copy and stays good after the lock is released.
        auto id = sessions_.TakeState(r.fields[kArg1], Seconds());
        if (id) s = sessions_.Use(*id, Seconds());
    }
    if (!s) return ErrorReply(400, "This connection request is unknown, used or expired; connect again", "state");
    if (!r.fields[kArg3].empty()) return ErrorReply(400, "The service did not connect the account", "code");
    return LoginWith(s->user, r.fields[kArg2], "code");
}

Message Monitor::Disconnect(const Message& r) {
    Caller c;
    Message refusal;
    if (!Authenticate(r, true, c, &refusal)) return refusal;
    backend_.StopDaemon(c.user);
    CtlRun run = backend_.Ctl({"logout", c.user}, "");
    Forget(c.user);
    // A failed logout counts only while the account is still connected; if it is gone, the wanted
    // result is there and the reply is a success.
    if (run.status != 0 && backend_.IsConnected(c.user)) return ErrorReply(409, "The account could not be disconnected");
    return Reply(200, Flag("connected", false));
}

}  // namespace sky::web
