/*
 * Serves HTTPS through libmicrohttpd: gathers the request's body, hands API calls to Route and
 * other paths to the assets, and queues the answer with the security headers. The library calls
 * Access several times for one request, first with the headers, then with pieces of the body, then
 * once with no data; the Pending kept in its state pointer carries the body between those calls.
 * Completed frees it when the request ends. Start and Stop manage the library's daemon, whose
 * Access callback gets the HttpServer as its first argument.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>

#include <cerrno>
#include <cstring>

#include "http_routes.h"
#include "secret_text.h"

namespace sky::web {

namespace {

// No script but the console's own file, no frame, no guessing of types;
// the callback's address holds a code, so no referrer either.
const std::pair<const char*, const char*> kSecurityHeaders[] = {
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
     "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
};

// 1 MiB, compared with both the declared length and the bytes received. A body of 100000 bytes is
// above kMaxBody but below this, so it is read to its end and then refused; a declared 2000000 is
// refused on the first call.
constexpr size_t kDiscardLimit = 1u << 20;

// received counts dropped bytes as well, while body does not grow past kMaxBody. The body may hold
// a password, hence the wipe.
struct Pending {
    std::string body;
    size_t received = 0;
    bool too_big = false;
    ~Pending() { Wipe(body); }
};

MHD_Result Queue(MHD_Connection* conn, const HttpAnswer& a, bool api) {
    // The library must copy the body: the answer is often a temporary that is gone soon after this
    // returns, while sending happens later.
    MHD_Response* resp =
        MHD_create_response_from_buffer(a.body.size(), const_cast<char*>(a.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!resp) return MHD_NO;
    MHD_add_response_header(resp, "Content-Type", a.type.c_str());
    for (const auto& [name, value] : kSecurityHeaders) MHD_add_response_header(resp, name, value);
    if (api) MHD_add_response_header(resp, "Cache-Control", "no-store");
    for (const auto& [name, value] : a.headers) MHD_add_response_header(resp, name.c_str(), value.c_str());
    MHD_Result rc = MHD_queue_response(conn, static_cast<unsigned>(a.status), resp);
    MHD_destroy_response(resp);
    return rc;
}

HttpAnswer TooLarge() {
    HttpAnswer a;
    a.status = 413;
    a.body = "{\"error\":\"The body is too large\",\"field\":null}";
    return a;
}

// A key without a value maps to an empty string, a repeated one keeps its last value, and once 32
// keys are stored the rest is ignored without failing the request.
MHD_Result AddQuery(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* query = static_cast<std::map<std::string, std::string>*>(cls);
    if (key && query->size() < 32) (*query)[key] = value ? value : "";
    return MHD_YES;
}

std::string Value(MHD_Connection* conn, MHD_ValueKind kind, const char* key) {
    const char* v = MHD_lookup_connection_value(conn, kind, key);
    return v ? v : "";
}

std::string Address(MHD_Connection* conn) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(conn, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return "";
    char text[INET6_ADDRSTRLEN] = "";
    const sockaddr* sa = info->client_addr;
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
    return text;
}

// The body as it arrives: a declared or actual size above the limit ends
// the request with 413.
bool Collect(MHD_Connection* conn, Pending& p, const char* data, size_t* size) {
    // No data marks the library's last call, when the body is complete.
    if (*size == 0) return false;
    p.received += *size;
    // too_big sticks: with 60000 bytes held, 8000 more do not fit, and a later 1000 must not be
    // appended either, or the body would have a hole.
    if (!p.too_big && p.body.size() + *size <= kMaxBody) p.body.append(data, *size);
    else p.too_big = true;
    *size = 0;
    return true;
}

MHD_Result Access(void* cls, MHD_Connection* conn, const char* url, const char* method, const char*,
                  const char* data, size_t* size, void** state) {
    auto* server = static_cast<HttpServer*>(cls);
    const bool api = IsApiPath(url);
    if (!*state) {
        auto* p = new Pending;
        *state = p;
        // A body a little too large is read and dropped, so that the
        // client, still sending, sees the answer; a far larger one is
        // answered at once and its connection closed.
        const std::string length = Value(conn, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (!length.empty() && strtoull(length.c_str(), nullptr, 10) > kDiscardLimit) {
            p->too_big = true;
            return Queue(conn, TooLarge(), true);
        }
        return MHD_YES;
    }
    auto* p = static_cast<Pending*>(*state);
    if (Collect(conn, *p, data, size)) return p->received > kDiscardLimit ? Queue(conn, TooLarge(), true) : MHD_YES;
    if (p->too_big) return Queue(conn, TooLarge(), true);
    if (!api) {
        const std::string m = method;
        if (m != "GET" && m != "HEAD") {
            HttpAnswer a;
            a.status = 404;
            a.type = "text/plain; charset=utf-8";
            a.body = "Not found\n";
            return Queue(conn, a, false);
        }
        return Queue(conn, server->assets_.Get(url), false);
    }
    HttpRequest r;
    r.method = method;
    r.path = url;
    MHD_get_connection_values(conn, MHD_GET_ARGUMENT_KIND, AddQuery, &r.query);
    r.session = Value(conn, MHD_COOKIE_KIND, kSessionCookie);
    r.csrf = Value(conn, MHD_HEADER_KIND, kCsrfHeader);
    r.address = Address(conn);
    r.body = std::move(p->body);
    return Queue(conn, Route(r, server->monitor_), true);
}

void Completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    // Also reached when the client goes away midway; deleting a null state does nothing.
    delete static_cast<Pending*>(*state);
    *state = nullptr;
}

}  // namespace

HttpServer::~HttpServer() { Stop(); }

int HttpServer::Start(int listen_fd, const WebConfig& config, const std::string& cert, const std::string& key) {
    const unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                           MHD_USE_TLS | MHD_USE_ERROR_LOG;
    // Options are read as variadic arguments, so the casts must give exactly the types the library
    // expects. Port 0 is unused, as the socket is passed in already listening. At the limit of
    // 1024 connections, stacks of 128 KiB reserve 128 MiB.
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, Access, this, MHD_OPTION_LISTEN_SOCKET, listen_fd, MHD_OPTION_HTTPS_MEM_CERT,
        cert.c_str(), MHD_OPTION_HTTPS_MEM_KEY, key.c_str(), MHD_OPTION_HTTPS_PRIORITIES,
        "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2", MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(config.client_timeout), MHD_OPTION_CONNECTION_LIMIT, 1024u,
        MHD_OPTION_THREAD_STACK_SIZE, static_cast<size_t>(128 * 1024), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        static_cast<size_t>(16 * 1024), MHD_OPTION_NOTIFY_COMPLETED, Completed,
        nullptr, MHD_OPTION_END);
    return daemon_ ? 0 : -EINVAL;
}

// May be called twice: the destructor calls it again after an explicit stop.
void HttpServer::Stop() {
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

}  // namespace sky::web
