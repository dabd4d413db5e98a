// skyloft_web: the NAS users' console. Run as root; the root monitor forks
// the unprivileged worker that speaks HTTPS and stays to answer it.
//
// Usage: skyloft_web [CONFIG]   (default: the application's etc/web.json)
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "app_config.h"
#include "channel.h"
#include "diag.h"
#include "monitor.h"
#include "monitor_loop.h"
#include "plinth.h"
#include "secret_text.h"
#include "system_backend.h"
#include "web_config.h"
#include "worker.h"

using namespace sky::web;

namespace {

constexpr char kWorkerUser[] = "skyloft-web";

int Fail(const char* what) {
    fprintf(stderr, "skyloft_web: %s\n", what);
    return 1;
}

bool ReadPem(const std::string& path, std::string& out) {
    char* text = nullptr;
    if (Cache_Conf_File(path.c_str(), &text) < 0) return false;
    out = text;
    // Cleared before the free, as it may be the private key; explicit_bzero is not optimised away.
    explicit_bzero(text, out.size());
    free(text);
    return !out.empty();
}

int Listen(const WebConfig& config) {
    // Closed by itself on the early returns; release hands it to the caller on success.
    sky::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return -1;
    int one = 1;
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(config.port));
    inet_pton(AF_INET, config.address.c_str(), &addr.sin_addr);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
    if (listen(fd.get(), 128) != 0) return -1;
    return fd.release();
}

// SIGTERM or SIGINT ends the monitor and its worker.
void StopOnSignal(pid_t worker) {
    // sigwait needs both signals blocked in every thread, so main blocks them before calling this
    // and the new thread inherits the mask. The thread ends the process with 0, unlike main's own
    // exit.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    std::thread([set, worker] {
        int sig = 0;
        sigwait(&set, &sig);
        kill(worker, SIGTERM);
        _exit(0);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) return Fail("usage: skyloft_web [CONFIG]");
    if (geteuid() != 0) return Fail("must run as root");
    // A write to a peer that has gone then fails with an error instead of ending the process; the
    // worker inherits this.
    signal(SIGPIPE, SIG_IGN);
    // Many short-lived threads, little memory each: a few shared heaps
    // instead of one per thread keep the resident size small.
    mallopt(M_ARENA_MAX, 2);
    WebConfig config;
    std::string error;
    if (LoadWebConfig(argc == 2 ? argv[1] : SKYLOFT_WEB_CONF_PATH, config, &error) != 0) return Fail(error.c_str());

    WorkerStart start;
    // Uid 0 is refused because the worker must not run as root.
    if (Plinth_Get_User_Ids(kWorkerUser, &start.uid, &start.gid) != 0 || start.uid == 0)
        return Fail("no system user skyloft-web for the worker");
    // Certificate, key and socket are obtained before the fork, while still root, and reach the
    // worker through its copy of start.
    if (!ReadPem(config.certificate, start.cert) || !ReadPem(config.key, start.key))
        return Fail("the certificate or its key cannot be read");
    start.assets_dir = SKYLOFT_WEB_ASSETS_DIR;
    start.listen_fd = Listen(config);
    if (start.listen_fd < 0) return Fail("cannot listen on the configured address");
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return Fail("no socketpair");

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Forked before main starts a thread, since a child gets only the calling thread.
    pid_t worker = fork();
    if (worker < 0) return Fail("cannot start the worker");
    if (worker == 0) {
        // Each side closes the other's end, so that the death of one shows as end of file to the
        // other.
        close(pair[0]);
        start.channel_fd = pair[1];
        _exit(Run_Worker(start, config));
    }
    close(pair[1]);
    close(start.listen_fd);
    // Only the worker's copy is needed from here on.
    Wipe(start.key);
    // Blocked after the fork, so the worker does not inherit the mask and the SIGTERM sent to it
    // is not held back by it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    StopOnSignal(worker);

    // The library's own lines would only repeat every status query.
    sky::SetDiagFd(sky::kDiagDrop);
    SystemBackend backend(config);
    Monitor monitor(backend, config.session_idle);
    Channel channel(pair[0]);
    fprintf(stderr, "skyloft_web: serving https://%s:%d/\n", config.address.c_str(), config.port);
    int rc = Serve_Worker(channel, monitor);
    kill(worker, SIGTERM);
    int status = 0;
    waitpid(worker, &status, 0);
    // A return of Serve_Worker counts as a failure in either case: 0 becomes 1.
    _exit(rc != 0 ? rc : 1);
}
