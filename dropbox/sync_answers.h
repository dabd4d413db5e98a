// The int results the sync routes give for the service's answers, read
// through the shared classifier. Internal to the client.
#pragma once

#include <string>

#include "errors.h"

namespace dbx {

// The result for an answer that is not the success the route wanted:
// -126, -116, -2, -17, -28, -11 (try again later: rate limit, contention,
// the service's fault), -84 (the name refused), -22, or -1 (no answer, or none that says why).
int SyncRouteResult(const ServiceAnswer& answer);

// A short text for str_error: the summary, the tag path, or the plain body.
std::string SyncRouteText(const ServiceAnswer& answer);

}  // namespace dbx
