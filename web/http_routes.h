// The JSON API under /api/ and the OAuth callback: each call becomes one
// request to the monitor, whose reply becomes the answer.
#pragma once

#include "http_types.h"
#include "monitor_client.h"

namespace sky::web {

// True when the path is the API's or the callback's (else it is an asset).
bool IsApiPath(const std::string& path);
HttpAnswer Route(HttpRequest& request, MonitorClient& monitor);

}  // namespace sky::web
