// The daemon's side: shares only from root's service, the own limits
// without one.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "bandwidth_limiter.h"
#include "budget_client.h"
#include "budget_peers.h"
#include "harness.h"
#include "sys_result.h"

using namespace skytest;

namespace {

// A process of `uid` listening at `path` that tells whoever connects the
// share "7000 9000" ten times a second.
pid_t StartShareServer(const std::string& path, uid_t uid) {
    // The parent gets the child's pid and must kill and reap it. The child leaves only through
    // _exit, so it never runs on into the test code.
    pid_t pid = fork();
    if (pid != 0) return pid;
    // The group ids change first: once root's uid is given up, the process may no longer change
    // them.
    if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(126);
    sky::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET, 0));
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // The mode lets a client of any uid connect, whatever umask bind applied.
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(path.c_str(), 0666) != 0 ||
        listen(fd.get(), 4) != 0)
        _exit(125);
    sky::UniqueFd conn(accept(fd.get(), nullptr, nullptr));
    const std::string share = sky::budget::FormatShare({7000, 9000});
    // MSG_NOSIGNAL turns a departed client into a failed send, which ends the loop, instead of a
    // SIGPIPE.
    while (send(conn.get(), share.data(), share.size(), MSG_NOSIGNAL) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    _exit(0);
}

}  // namespace

TEST(BudgetClient, TakesSharesOnlyFromRootsService) {
    SKYTEST_REQUIRE_SANDBOX();
    struct Case {
        const char* what;
        bool server;
        std::string owner;
        double up, down;
    };
    // The client's own limits are 50000 up and 0 down. Root's 9000 is expected in full, so a 0
    // limit does not cap a share; mallory's server sends the same numbers, yet the rates must stay
    // 50000 and 0.
    const Case cases[] = {
        {"no service: the own limits", false, "", 50000, 0},
        {"root's service: its shares within the own limits", true, "root", 7000, 9000},
        {"another user's socket: the own limits", true, "mallory", 50000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = TempDir();
        // A server running as mallory must be able to create its socket in here.
        ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        const std::string path = dir + "/socket";
        pid_t server = c.server ? StartShareServer(path, c.owner == "root" ? 0 : Uid(c.owner)) : -1;
        // Waits up to five seconds for the socket file, and not at all in the case without a
        // server.
        for (int i = 0; c.server && i < 500 && access(path.c_str(), F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        BandwidthLimiter up, down;
        sky::budget::BudgetClient client(up, down, path);
        client.SetOwnLimits(50000, 0);
        client.Start();
        // Long enough for several shares at one per 100 ms. A fixed wait is needed because two
        // cases expect that nothing changes.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        EXPECT_EQ(up.Rate(), c.up);
        EXPECT_EQ(down.Rate(), c.down);
        client.Stop();
        // Without a server the pid is -1, and kill would take that as every process it may signal.
        if (server > 0) {
            kill(server, SIGKILL);
            waitpid(server, nullptr, 0);
        }
    }
}
