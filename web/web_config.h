// etc/web.json: where the console listens, its certificate, who is an
// administrator and how long sessions and silent clients last. A missing
// file means the defaults; a wrong value is named and refused.
#pragma once

#include <string>

namespace sky::web {

struct WebConfig {
    std::string address = "0.0.0.0";
    int port = 5443;
    std::string certificate;  // PEM files; defaults under the application's etc/
    std::string key;
    std::string admin_group = "sudo";
    int session_idle = 1800;   // seconds a session lives unused
    int client_timeout = 15;   // seconds a connection may send nothing
};

// 0, or -22 with the reason in *error.
int LoadWebConfig(const std::string& path, WebConfig& out, std::string* error);

}  // namespace sky::web
