// The worker's HTTPS server (libmicrohttpd with its TLS): one thread per
// connection, so a request waiting for the monitor holds up nobody else; a
// connection that sends nothing for the client timeout is dropped.
#pragma once

#include <string>

#include "assets.h"
#include "monitor_client.h"
#include "web_config.h"

struct MHD_Daemon;

namespace sky::web {

class HttpServer {
public:
    HttpServer(MonitorClient& monitor, const Assets& assets) : monitor_(monitor), assets_(assets) {}
    ~HttpServer();
    // Serves on the listening socket; the PEM texts must outlive the server.
    int Start(int listen_fd, const WebConfig& config, const std::string& cert, const std::string& key);
    void Stop();

    // For the library's callbacks.
    MonitorClient& monitor_;
    const Assets& assets_;

private:
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace sky::web
