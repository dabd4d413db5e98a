#include "worker.h"

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

#include "assets.h"
#include "http_server.h"
#include "monitor_client.h"
#include "secret_text.h"

namespace sky::web {

bool Drop_Privileges(uid_t uid, gid_t gid) {
    if (uid == 0 || gid == 0) return false;
    for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) return false;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    // Nobody of the same user may attach to it or read its memory.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Root must be gone for good.
    return setuid(0) != 0 && getuid() == uid && geteuid() == uid;
}

int Run_Worker(WorkerStart& start, const WebConfig& config) {
    if (chdir("/") != 0 || !Drop_Privileges(start.uid, start.gid)) {
        fprintf(stderr, "skyloft_web: the worker cannot give up root\n");
        return 1;
    }
    Assets assets;
    if (assets.Open(start.assets_dir) != 0)
        fprintf(stderr, "skyloft_web: no pages in %s\n", start.assets_dir.c_str());
    MonitorClient monitor(start.channel_fd);
    HttpServer server(monitor, assets);
    if (server.Start(start.listen_fd, config, start.cert, start.key) != 0) {
        fprintf(stderr, "skyloft_web: the HTTPS server did not start (certificate or key unusable?)\n");
        return 1;
    }
    // The key stays in the TLS library's own form; this copy goes.
    Wipe(start.key);
    monitor.ReadReplies();
    server.Stop();
    return 0;
}

}  // namespace sky::web
