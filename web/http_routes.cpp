/*
 * Turns a parsed HTTP request into one typed monitor message and the monitor's reply back into an
 * HTTP answer. Route drives it: Match picks the message type and arguments from method and path,
 * or answers 400 or 404 by itself, and Route then fills the positional fields, waits for the reply
 * and adds cookie and retry headers. The callback's reply becomes an HTML page, the others JSON.
 * Session and CSRF token are only passed on here; the monitor judges them.
 */
#include "http_routes.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "json_reply.h"
#include "secret_text.h"

namespace sky::web {

namespace {

// The monitor answers at once but for logins and the daemons' start and
// stop, which wait for the service or for start-stop-daemon.
constexpr int kMonitorLimitMs = 90000;

struct Call {
    MsgType type = MsgType::Reply;
    bool csrf = false;
    std::string arg1, arg2, arg3;
};

HttpAnswer JsonAnswer(int status, const std::string& body) {
    HttpAnswer a;
    a.status = status;
    a.body = body;
    return a;
}

// Takes only the body of the monitor-style ErrorReply, so refusals made here have the same JSON
// shape as the monitor's.
HttpAnswer Error(int status, const std::string& text, const char* field = nullptr) {
    Message m = ErrorReply(status, text, field);
    return JsonAnswer(status, m.fields[kBody]);
}

// With end set, Max-Age=0 makes the browser drop the cookie; name and Path must match those it was
// set with, or the old cookie would stay. Without it no expiry is given, so the cookie lasts for
// the browser session.
std::string Cookie(const std::string& value, bool end) {
    return std::string(kSessionCookie) + "=" + value + "; HttpOnly; Secure; SameSite=Strict; Path=/" +
           (end ? "; Max-Age=0" : "");
}

// A JSON object body with string members `keys`; the first missing one is
// named in *refusal.
bool ReadStrings(const std::string& body, std::initializer_list<const char*> keys, std::vector<std::string>& out,
                 HttpAnswer* refusal) {
    Json doc = ParseJson(body);
    if (!doc || !json_object_is_type(doc.get(), json_type_object)) {
        *refusal = Error(400, "The body is not a JSON object");
        return false;
    }
    for (const char* key : keys) {
        json_object* v = nullptr;
        if (!json_object_object_get_ex(doc.get(), key, &v) || !json_object_is_type(v, json_type_string)) {
            *refusal = Error(400, std::string("\"") + key + "\" must be a string", key);
            return false;
        }
        // Copied by length, so a string with an embedded NUL is not cut short. Values are appended
        // in the order of keys, which lets callers use v[0] and v[1].
        out.emplace_back(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
    }
    return true;
}

std::string Query(const HttpRequest& r, const char* key) {
    auto it = r.query.find(key);
    return it == r.query.end() ? std::string() : it->second;
}

// "/api/users/NAME/OP" into NAME and OP.
bool UserPath(const std::string& path, std::string& name, std::string& op) {
    // For /api/users/ann/enable the prefix is 11 long and the next slash sits at 14, giving ann
    // and enable. A further slash is no match, but an empty NAME or OP is, and is passed on empty.
    const std::string prefix = "/api/users/";
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    size_t slash = path.find('/', prefix.size());
    if (slash == std::string::npos || path.find('/', slash + 1) != std::string::npos) return false;
    name = path.substr(prefix.size(), slash - prefix.size());
    op = path.substr(slash + 1);
    return true;
}

// The last path segment after prefix: /api/actions/x gives x. Nothing after the prefix, or another
// slash, is no match, and rest then stays as it was.
bool Suffix(const std::string& path, const char* prefix, std::string& rest) {
    size_t n = strlen(prefix);
    if (path.compare(0, n, prefix) != 0 || path.size() == n || path.find('/', n) != std::string::npos) return false;
    rest = path.substr(n);
    return true;
}

// Which monitor request a call is; false with the answer in *early when
// it is none or its body is wrong.
bool Match(HttpRequest& r, Call& c, HttpAnswer* early) {
    const std::string& m = r.method;
    const std::string& p = r.path;
    std::string a, b;
    // Fills the call and returns true, so a branch can return it directly. csrf is true for calls
    // that change something for a signed-in user; sign-in has no session yet, and the callback
    // arrives from another site without the header.
    auto set = [&](MsgType type, bool csrf, std::string arg1 = "", std::string arg2 = "") {
        c.type = type;
        c.csrf = csrf;
        c.arg1 = std::move(arg1);
        c.arg2 = std::move(arg2);
        return true;
    };
    if (p == "/api/session" && m == "POST") {
        std::vector<std::string> v;
        if (!ReadStrings(r.body, {"user", "password"}, v, early)) return false;
        set(MsgType::SignIn, false, v[0], v[1]);
        Wipe(v[1]);
        return true;
    }
    // A known path with the wrong method falls through to the 404 at the end.
    if (p == "/api/session" && m == "DELETE") return set(MsgType::SignOut, true);
    if (p == "/api/me" && m == "GET") return set(MsgType::Me, false);
    if (p == "/api/status" && m == "GET") return set(MsgType::Status, false);
    if (Suffix(p, "/api/actions/", a) && m == "POST") return set(MsgType::Action, true, a);
    if (p == "/api/settings" && m == "GET") return set(MsgType::SettingsGet, false);
    if (p == "/api/settings" && m == "PUT") {
        // Parsed only to refuse what is not an object; the monitor gets the original text, not a
        // re-serialised one.
        Json doc = ParseJson(r.body);
        if (!doc || !json_object_is_type(doc.get(), json_type_object)) {
            *early = Error(400, "The body is not a JSON object");
            return false;
        }
        return set(MsgType::SettingsPut, true, r.body);
    }
    if (p == "/api/folders" && m == "GET") return set(MsgType::Folders, false, Query(r, "path"));
    if (p == "/api/activity" && m == "GET") return set(MsgType::Activity, false);
    if (p == "/api/connect" && m == "POST") return set(MsgType::Connect, true);
    if (p == "/api/connect/code" && m == "POST") {
        std::vector<std::string> v;
        if (!ReadStrings(r.body, {"code"}, v, early)) return false;
        return set(MsgType::ConnectCode, true, v[0]);
    }
    if (p == "/oauth/callback" && m == "GET") {
        set(MsgType::OAuthCallback, false, Query(r, "state"), Query(r, "code"));
        c.arg3 = Query(r, "error");
        return true;
    }
    if (p == "/api/disconnect" && m == "POST") return set(MsgType::Disconnect, true);
    if (p == "/api/users" && m == "GET") return set(MsgType::Users, false);
    if (UserPath(p, a, b) && m == "POST") return set(MsgType::UserSet, true, a, b);
    if (Suffix(p, "/api/daemons/", a) && m == "POST") return set(MsgType::Daemons, true, a);
    *early = Error(404, "No such call");
    return false;
}

// The double quote is escaped because the link goes into double-quoted attributes; the single
// quote is not, so the result must not be put into a single-quoted one.
std::string HtmlEscaped(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (ch == '<') out += "&lt;";
        else if (ch == '>') out += "&gt;";
        else if (ch == '&') out += "&amp;";
        else if (ch == '"') out += "&quot;";
        else out += ch;
    }
    return out;
}

// Everything but unreserved characters as %XX, so the reason rides in the
// query of the page it moves on to.
std::string QueryEscaped(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, since isalnum and the shift need values from 0 to 255: the byte C3 becomes %C3 and
    // a space %20.
    for (unsigned char ch : text) {
        if (isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += static_cast<char>(ch);
            continue;
        }
        out += '%';
        out += kHex[ch >> 4];
        out += kHex[ch & 15];
    }
    return out;
}

// The service sends the browser here from its own site, so this answer is
// a page, not JSON: it says what happened and moves on to the console's
// page by a navigation of its own, on which the session cookie is sent.
// My sync shows the reason it carries.
HttpAnswer CallbackPage(int status, const std::string& body) {
    Json doc = ParseJson(body);
    const bool ok = status == 200;
    const std::string why = ok ? "" : StringMember(doc.get(), "error");
    const std::string target = ok ? "/?connect=ok" : "/?connect=failed&why=" + QueryEscaped(why);
    const std::string text = ok ? "Your account is connected." : "The account was not connected: " + why;
    // Two layers: the reason was escaped for the query, and the whole target is now escaped for
    // HTML, where its & could otherwise start an entity.
    const std::string link = HtmlEscaped(target);
    HttpAnswer a;
    a.status = status;
    a.type = "text/html; charset=utf-8";
    a.body = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
             "<meta http-equiv=\"refresh\" content=\"2;url=" + link + "\"><title>skyloft</title>"
             "<link rel=\"stylesheet\" href=\"/skyloft.css\"></head>"
             "<body><main><section class=\"card\"><p>" + HtmlEscaped(text) +
             "</p><p><a href=\"" + link + "\">Back to My sync</a></p></section></main></body></html>\n";
    return a;
}

}  // namespace

// /api alone counts too, so it gets the JSON 404 and not an asset lookup; /apix does not.
bool IsApiPath(const std::string& path) {
    return path == "/api" || path.compare(0, 5, "/api/") == 0 || path == "/oauth/callback";
}

HttpAnswer Route(HttpRequest& r, MonitorClient& monitor) {
    Call c;
    HttpAnswer early;
    if (!Match(r, c, &early)) return early;
    Message request;
    request.type = c.type;
    request.fields.resize(kRequestFields);
    request.fields[kSession] = r.session;
    request.fields[kCsrf] = c.csrf ? r.csrf : "";
    request.fields[kAddress] = r.address;
    request.fields[kArg1] = std::move(c.arg1);
    request.fields[kArg2] = std::move(c.arg2);
    request.fields[kArg3] = std::move(c.arg3);
    // The arguments hold their own copies by now, and the body may contain a password.
    Wipe(r.body);
    Message reply;
    bool answered = monitor.Call(std::move(request), reply, kMonitorLimitMs);
    if (!answered || reply.fields.size() != kReplyFields) return Error(503, "The console's monitor did not answer");
    // atoi gives 0 for text that is no number, so an empty or garbled status ends up as 502, like
    // 99 or 600.
    int status = atoi(reply.fields[kStatus].c_str());
    if (status < 200 || status > 599) status = 502;
    HttpAnswer a = c.type == MsgType::OAuthCallback ? CallbackPage(status, reply.fields[kBody])
                                                    : JsonAnswer(status, reply.fields[kBody]);
    if (!reply.fields[kCookie].empty()) a.headers.emplace_back("Set-Cookie", Cookie(reply.fields[kCookie], false));
    // The browser's cookie is dropped only once the monitor has ended the session; after a 401 or
    // 403 it stays.
    if (c.type == MsgType::SignOut && status == 200) a.headers.emplace_back("Set-Cookie", Cookie("", true));
    if (!reply.fields[kRetryAfter].empty()) a.headers.emplace_back("Retry-After", reply.fields[kRetryAfter]);
    return a;
}

}  // namespace sky::web
