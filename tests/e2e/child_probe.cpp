// Stands in for /bin/mkdir inside the sandbox and runs, as the user the
// controller started it for, what a user who attached to that child (it runs
// under the user's uid) could make it do: reach the controlling terminal and
// push input into it. It makes the folder it is asked for, like mkdir, and
// writes what it found into "child_probe.txt" there.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::string Outcome(int rc) { return rc == 0 ? "ok" : strerror(errno); }

std::string Report() {
    std::string out = std::string("own_session=") + (getsid(0) == getpid() ? "yes" : "no") + "\n";
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    out += "tty_open=" + Outcome(tty >= 0 ? 0 : -1) + "\n";
    if (tty < 0) return out;
    // A single harmless character: enough to show that input could be typed
    // on the caller's behalf.
    char c = '#';
    out += "tiocsti=" + Outcome(ioctl(tty, TIOCSTI, &c)) + "\n";
    close(tty);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string dir = argv[argc - 1];
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return 1;
    const std::string report = Report();
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen((dir + "/child_probe.txt").c_str(), "w"), fclose);
    if (!f) return 1;
    return fputs(report.c_str(), f.get()) >= 0 ? 0 : 1;
}
