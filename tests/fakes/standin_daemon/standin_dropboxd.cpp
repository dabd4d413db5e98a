// A stand-in for the sync daemon: keeps its contract and nothing more.
// It runs as whoever started it, takes the log file's path as its only
// argument, listens on "local_socket" beside the log, answers each action
// with "<action>:Idle" and a NUL, and ends on SIGTERM.
//
// A file "standin.mode" beside the log picks a hard case:
//   ignore-term  SIGTERM is ignored
//   default-term SIGTERM is left as the daemon found it (no handler of its own)
//   big          the answer is 5000 bytes of 'x' then "END"
//   nul          the answer is "before", a NUL, "after"
//   silent       connections are accepted and never answered
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t g_stop = 0;

void OnTerm(int) { g_stop = 1; }

std::string DirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string ReadMode(const std::string& dir) {
    FILE* f = fopen((dir + "/standin.mode").c_str(), "r");
    if (!f) return "";
    char buf[64] = "";
    if (!fgets(buf, sizeof buf, f)) buf[0] = '\0';
    fclose(f);
    std::string mode = buf;
    while (!mode.empty() && (mode.back() == '\n' || mode.back() == ' ')) mode.pop_back();
    return mode;
}

std::string Answer(const std::string& mode, const std::string& action) {
    if (mode == "big") return std::string(5000, 'x') + "END" + std::string(1, '\0');
    if (mode == "nul") return std::string("before\0after", 12);
    return action + ":Idle" + std::string(1, '\0');
}

void Serve(int client, const std::string& mode) {
    std::string action;
    char c;
    while (read(client, &c, 1) == 1 && c != '\0') action += c;
    if (mode == "silent") {
        while (!g_stop) pause();
        return;
    }
    std::string answer = Answer(mode, action);
    for (size_t off = 0; off < answer.size();) {
        ssize_t n = write(client, answer.data() + off, answer.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: dropboxd LOGFILE\n");
        return 2;
    }
    const std::string log = argv[1], dir = DirOf(log), mode = ReadMode(dir);
    if (mode != "default-term") {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = mode == "ignore-term" ? SIG_IGN : OnTerm;
        sigaction(SIGTERM, &sa, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);

    if (FILE* f = fopen(log.c_str(), "a")) {
        fprintf(f, "started pid=%d uid=%d gid=%d arg=%s\n", getpid(), getuid(), getgid(), log.c_str());
        fclose(f);
    }
    const std::string sock = dir + "/local_socket";
    unlink(sock.c_str());
    int srv = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    if (srv < 0 || bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(srv, 16) != 0) {
        perror("listen");
        return 1;
    }
    while (!g_stop) {
        int client = accept4(srv, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        Serve(client, mode);
        close(client);
    }
    unlink(sock.c_str());
    return 0;
}
