// What paces a manager's requests: asked before each one (it may wait, or
// say not to send it) and told of each one's classified answer after, so a
// rate limit or a failing service slows every request that follows, the
// client's own retries included. Plain C++.
#pragma once

#include "errors.h"

namespace dbx {

class RequestPacer {
public:
    virtual ~RequestPacer() = default;
    // `pszRoute` is the route's path ("/2/files/upload_session/finish").
    // False: the request is not sent (the caller is stopping).
    virtual bool Enter(const char* pszRoute) = 0;
    // Once after every Enter that returned true, with what came back.
    virtual void Leave(const char* pszRoute, const ServiceAnswer& answer) = 0;
};

}  // namespace dbx
