// Stand-in for the platform's recycle-bin service: one sequenced-packet
// socket on the service's abstract address, one request per connection.
//
// Usage: recycle_bin_fake STATE_DIR MODE
//   MODE take         move the named file into STATE_DIR/bin and reply "0"
//   MODE reply:TEXT   reply TEXT, leaving the file alone
//   MODE hangup       close the connection without a reply
//   MODE silent       keep the connection open and never reply
// Every request received is appended to STATE_DIR/requests, one per line.
// STATE_DIR/ready appears once the address is bound. Runs until killed.
#include <fcntl.h>
#include <libgen.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kName[] = "QX_IPC_RECYBIND";  // its final NUL is part of the address

void Append(const std::string& path, const std::string& line) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) < 0) perror("write");
    close(fd);
}

int Bind() {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, kName, sizeof kName);
    socklen_t len = offsetof(sockaddr_un, sun_path) + 1 + sizeof kName;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The reply for one request, or null to hang up.
const char* Answer(const std::string& dir, const std::string& mode, const std::string& request) {
    if (mode == "hangup") return nullptr;
    if (mode.compare(0, 6, "reply:") == 0) return mode.c_str() + 6;
    std::string path = request.substr(1);
    std::string work(path);
    std::string dest = dir + "/bin/" + basename(&work[0]);
    return rename(path.c_str(), dest.c_str()) == 0 ? "0" : "5";
}

// False to keep the connection open.
bool Serve(int fd, const std::string& dir, const std::string& mode) {
    char buf[8192];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;
    std::string request(buf, static_cast<size_t>(n));
    Append(dir + "/requests", request);
    if (mode == "silent") return false;
    const char* reply = Answer(dir, mode, request);
    if (reply && send(fd, reply, strlen(reply), MSG_NOSIGNAL) < 0) perror("send");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s STATE_DIR take|reply:TEXT|hangup|silent\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1], mode = argv[2];
    mkdir((dir + "/bin").c_str(), 0755);
    int listener = Bind();
    if (listener < 0) {
        perror("bind");
        return 1;
    }
    Append(dir + "/ready", "ready");
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            perror("accept");
            return 1;
        }
        if (Serve(fd, dir, mode)) close(fd);
    }
}
