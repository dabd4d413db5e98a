// A request as the routes see it and the answer they give, apart from the
// HTTP library.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sky::web {

struct HttpRequest {
    std::string method;
    std::string path;     // decoded, without the query
    std::map<std::string, std::string> query;
    std::string session;  // the session cookie
    std::string csrf;     // the CSRF header
    std::string address;  // the client's IP address
    std::string body;
};

struct HttpAnswer {
    int status = 200;
    std::string type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

constexpr char kSessionCookie[] = "skyloft_session";
constexpr char kCsrfHeader[] = "X-CSRF-Token";
// Bodies above this are refused with 413; the largest is a settings
// document.
constexpr size_t kMaxBody = 64 * 1024;

}  // namespace sky::web
