// The recycle-bin service against NAS users who try to stop it for
// everyone, to starve it, or to receive other users' deleted files.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "capture.h"
#include "recycle_fixture.h"
#include "sys_result.h"

using namespace skytest;

namespace {

using Clock = std::chrono::steady_clock;

// Mallory's file whose every numbered name in her bin is taken: each
// request for it keeps a worker busy trying them all, and it stays.
const char kFull[] = "/home/mallory/full.txt";

void FillBin() {
    Dir("/home/mallory/#recycle", "mallory");
    for (int n = 0; n < 10000; ++n) {
        std::string name = n == 0 ? "full.txt" : "full (" + std::to_string(n) + ").txt";
        int fd = open(("/home/mallory/#recycle/" + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
    }
    File(kFull, "mallory");
}

// A child process as `user` running `body` until `ms` have passed; what it
// writes to its pipe comes back from Join.
class Attacker {
public:
    template <typename F>
    Attacker(const std::string& user, int ms, F body) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
        pid_ = fork();
        if (pid_ == 0) {
            close(p[0]);
            if (!BecomeUser(user)) _exit(126);
            auto until = Clock::now() + std::chrono::milliseconds(ms);
            std::string out = body(until);
            if (write(p[1], out.data(), out.size()) < 0) _exit(125);
            _exit(0);
        }
        close(p[1]);
        out_.reset(p[0]);
    }
    ~Attacker() { Join(); }
    std::string Join() {
        if (pid_ > 0) {
            sky::ReadAll(out_.get(), 1 << 16, text_);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        return text_;
    }

private:
    pid_t pid_ = -1;
    sky::UniqueFd out_;
    std::string text_;
};

// Requests for the full bin's file, one after another, not waiting long
// for the replies.
std::string AskForever(Clock::time_point until) {
    const std::string packet = std::string("1") + kFull;
    while (Clock::now() < until) {
        sky::UniqueFd fd(ConnectRecycleBin());
        if (!fd.valid() || send(fd.get(), packet.data(), packet.size(), MSG_NOSIGNAL) < 0) continue;
        struct pollfd p = {fd.get(), POLLIN, 0};
        poll(&p, 1, 100);
    }
    return "";
}

// Every process of the service's program the user may signal, stopped.
std::string StopWorkers(Clock::time_point until) {
    int stopped = 0;
    while (Clock::now() < until) {
        std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
        while (dirent* e = readdir(proc.get())) {
            pid_t pid = atoi(e->d_name);
            if (pid <= 0) continue;
            std::string comm = ReadFile("/proc/" + std::string(e->d_name) + "/comm");
            if (comm == "plinth_recycled\n" && kill(pid, SIGSTOP) == 0) ++stopped;
        }
    }
    return std::to_string(stopped);
}

// As many silent connections as the service takes, each made again as
// soon as it is dropped.
std::string Flood(Clock::time_point until) {
    std::vector<sky::UniqueFd> conns(300);
    while (Clock::now() < until) {
        std::vector<pollfd> fds;
        for (sky::UniqueFd& c : conns) {
            if (!c.valid()) c.reset(ConnectRecycleBin());
            fds.push_back({c.get(), POLLRDHUP, 0});
        }
        poll(fds.data(), fds.size(), 20);
        for (size_t i = 0; i < fds.size(); ++i)
            if (fds[i].revents) conns[i].reset();
    }
    return "";
}

// Alice's request and how long its answer took.
std::string AskTimed(const std::string& path, int waitMs, Clock::duration& took) {
    auto start = Clock::now();
    std::string reply = AskRecycleBin({{"alice", "1" + path, waitMs}})[0];
    took = Clock::now() - start;
    return reply;
}

}  // namespace

TEST_F(RecycleServiceTest, AUserCannotStopTheServiceForEveryone) {
    FillBin();
    File("/home/alice/a.txt", "alice");
    std::vector<std::unique_ptr<Attacker>> askers;
    for (int i = 0; i < 16; ++i) askers.emplace_back(new Attacker("mallory", 2500, AskForever));
    Attacker stopper("mallory", 2500, StopWorkers);
    EXPECT_EQ(stopper.Join(), "0") << "workers mallory could stop";
    askers.clear();
    Clock::duration took;
    EXPECT_EQ(AskTimed("/home/alice/a.txt", 3000, took), "0");
    EXPECT_TRUE(LExists(kFull));
    EXPECT_TRUE(Contains(Lines(service->Log()),
                         "uid " + std::to_string(Uid("mallory")) + ": " + kFull + ": 1 (kept: File exists)"));
}

TEST_F(RecycleServiceTest, AWorkerPastItsDeadlineIsKilledEvenWhenStopped) {
    FillBin();
    // However a move comes to hang (here: stopped by root), it is ended
    // and its slot comes back; its client keeps the file.
    std::atomic<pid_t> caught{0};
    std::thread stop([&] {
        auto until = Clock::now() + std::chrono::seconds(10);
        while (!caught && Clock::now() < until)
            for (pid_t pid : service->Workers())
                if (kill(pid, SIGSTOP) == 0) {
                    caught = pid;
                    break;
                }
    });
    auto start = Clock::now();
    std::string reply;
    while (!caught && Clock::now() - start < std::chrono::seconds(10))
        reply = AskRecycleBin({{"mallory", std::string("1") + kFull, 15000}})[0];
    stop.join();
    ASSERT_NE(caught, 0) << "no worker caught at work";
    const std::string proc = "/proc/" + std::to_string(caught);
    auto stopped = Clock::now();
    while (Exists(proc) && Clock::now() - stopped < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(Exists(proc)) << "the stopped worker is still there";
    EXPECT_TRUE(reply == "" || reply == "1") << reply;
    EXPECT_TRUE(LExists(kFull));
    EXPECT_EQ(AskRecycleBin("mallory", std::string("1") + kFull), "1");
}

TEST_F(RecycleServiceTest, AFloodOfSilentConnectionsHoldsNobodyElseUp) {
    File("/home/alice/a.txt", "alice");
    Attacker flood("mallory", 4000, Flood);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Clock::duration took;
    EXPECT_EQ(AskTimed("/home/alice/a.txt", 2000, took), "0");
    EXPECT_LT(took, std::chrono::seconds(1));
    // A request is one packet, sent at once: a connection that sends
    // nothing is not kept long.
    sky::UniqueFd idle(ConnectRecycleBin());
    struct pollfd p = {idle.get(), POLLRDHUP, 0};
    auto start = Clock::now();
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

TEST_F(RecycleServiceTest, BinsInAFolderOthersWriteToAreNeverAnotherUsersOrWider) {
    const std::string t = strTeam;
    const std::string longName = std::string(251, 'n') + ".txt";
    struct Case {
        const char* what;
        std::function<void()> plant;  // as mallory (or time) would leave it
        std::string file;             // bob's, in bob's folder of the share
        const char* reply;
        std::string binned;   // where it lands ("": it stays)
        std::string notOpen;  // a bin folder that must not be wider than its source
    } cases[] = {
        {"mallory made the bin first, open to all", [&] { Dir(t + "/#recycle", "mallory", 0777); }, t + "/bob/s1.txt",
         "1", "", ""},
        {"mallory made bob's folder in a bin of root's",
         [&] {
             Dir(t + "/#recycle", "root", 01777);
             Dir(t + "/#recycle/bob", "mallory", 0777);
         },
         t + "/bob/s2.txt", "1", "", ""},
        {"a plain file where the bin belongs", [&] { File(t + "/#recycle", "mallory"); }, t + "/bob/s3.txt", "1", "",
         ""},
        {"a link where the bin belongs", [&] { Link("/home/mallory", t + "/#recycle", "mallory"); }, t + "/bob/s4.txt",
         "1", "", ""},
        {"bob's own bin folder, once open, now narrower than his folder",
         [&] {
             Dir(t + "/#recycle", "root", 01777);
             Dir(t + "/#recycle/bob", "bob", 0755);
         },
         t + "/bob/s5.txt", "0", t + "/#recycle/bob/s5.txt", t + "/#recycle/bob"},
        {"made by the service: its source's owner and mode", [] {}, t + "/bob/s6.txt", "0", t + "/#recycle/bob/s6.txt",
         t + "/#recycle/bob"},
        {"a name as long as names go, taken in the bin",
         [&] {
             Dir(t + "/#recycle", "root", 01777);
             Dir(t + "/#recycle/bob", "bob", 0700);
             File(t + "/#recycle/bob/" + longName, "bob");
         },
         t + "/bob/" + longName, "0", t + "/#recycle/bob/" + std::string(251 - 4, 'n') + " (1).txt", ""},
    };
    for (const Case& c : cases) {
        skytest::Run({"/bin/rm", "-rf", t + "/#recycle", t + "/bob"});
        Dir(t + "/bob", "bob", 0700);
        File(c.file, "bob", "secret");
        c.plant();
        EXPECT_EQ(AskRecycleBin("bob", "1" + c.file), c.reply) << c.what;
        if (c.binned.empty()) {
            EXPECT_EQ(ReadFile(c.file), "secret") << c.what;
        } else {
            EXPECT_EQ(ReadFile(c.binned), "secret") << c.what;
        }
        EXPECT_FALSE(LExists("/home/mallory/" + c.file.substr(c.file.rfind('/') + 1))) << c.what;
        if (c.notOpen.empty()) continue;
        struct stat st = LStat(c.notOpen);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << c.what;
        EXPECT_EQ(st.st_uid, Uid("bob")) << c.what;
    }
}

namespace {

// Binds the service's name as the attacker would, over and over; how many
// times it was free.
std::string TakeTheName(Clock::time_point until) {
    int taken = 0;
    while (Clock::now() < until) {
        sky::UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path + 1, "QX_IPC_RECYBIND", 16);
        if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), offsetof(sockaddr_un, sun_path) + 17) == 0) ++taken;
    }
    return std::to_string(taken);
}

// The descriptor and text of one notification, within two seconds.
int ReceiveStored(int notify, std::string& text) {
    struct pollfd p = {notify, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return -1;
    char buf[256];
    iovec iov = {buf, sizeof buf};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(notify, &msg, MSG_CMSG_CLOEXEC);
    if (n <= 0) return -1;
    text.assign(buf, static_cast<size_t>(n));
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (!c || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd;
    memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

}  // namespace

TEST_F(RecycleServiceTest, TheNameIsNeverFreeWhileTheServiceRestarts) {
    // As the service manager does it: the service leaves its socket in the
    // manager's store, and gets it back when it starts again.
    service->Stop();
    service.reset();
    const std::string path = TempDir() + "/notify";
    sky::UniqueFd notify(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(notify.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    RecycleServiceStart how;
    how.strNotifySocket = path;
    service.reset(new RecycleService(how));
    std::string text;
    sky::UniqueFd stored(ReceiveStored(notify.get(), text));
    ASSERT_TRUE(stored.valid()) << "no socket left with the service manager";
    EXPECT_EQ(text, "FDSTORE=1\nFDNAME=recycle-bin\n");

    Attacker mallory("mallory", 1500, TakeTheName);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(service->Stop(), 0) << service->Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    how.iPassedFd = stored.get();
    service.reset(new RecycleService(how));
    EXPECT_EQ(mallory.Join(), "0") << "times mallory bound the name";
    File("/home/alice/a.txt", "alice");
    EXPECT_EQ(AskRecycleBin({{"alice", "1/home/alice/a.txt", 5000}})[0], "0") << service->Log();
}
