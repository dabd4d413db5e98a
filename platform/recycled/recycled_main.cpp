// plinth_recycled: the platform's recycle-bin service (see recycle_service.h).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "recycle_service.h"
#include "sys_result.h"

namespace {

// The standard streams stay out of the numbers connections get, so a
// request's child never writes its log line into a client.
void HoldStandardStreams() {
    int fd;
    while ((fd = open("/dev/null", O_RDWR | O_CLOEXEC)) >= 0 && fd <= 2) fcntl(fd, F_SETFD, 0);
    if (fd > 2) close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 1) {
        fprintf(stderr, "usage: %s\n", argv[0]);
        return 2;
    }
    // It moves files as the users who ask, which only root can become.
    if (geteuid() != 0) {
        fprintf(stderr, "%s: must run as root\n", argv[0]);
        return 2;
    }
    // A socket handed back sits at a fixed number, above the streams.
    int raw = -1;
    int rc = sky::platform::TakePassedRecycleSocket(&raw);
    HoldStandardStreams();
    if (rc != 0) rc = sky::platform::BindRecycleSocket(&raw);
    if (rc != 0) {
        fprintf(stderr, "%s: cannot bind the service address: %s\n", argv[0], strerror(-rc));
        return 1;
    }
    sky::UniqueFd listener(raw);
    rc = sky::platform::StoreRecycleSocket(listener.get());
    if (rc != 0) fprintf(stderr, "%s: the service manager keeps no copy of the socket: %s\n", argv[0], strerror(-rc));
    rc = sky::platform::ServeRecycleBin(listener.get());
    if (rc != 0) fprintf(stderr, "%s: %s\n", argv[0], strerror(-rc));
    return rc == 0 ? 0 : 1;
}
