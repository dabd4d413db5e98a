// What one NAS user can do to root through the controller: each case plays
// the attacking user (a process of theirs, or files they planted) against
// the built controller run as root, and checks that root neither hangs, nor
// leaks, nor acts on something that is not that user's.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "fake_service.h"
#include "harness.h"
#include "user_daemons.h"
#include "skyloft_config.h"
#include "sys_result.h"

using namespace skytest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kLockDir = SKYLOFT_LOCK_DIR;


std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return names;
    while (struct dirent* e = readdir(d.get()))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    std::sort(names.begin(), names.end());
    return names;
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

bool HasMessage(const ProcResult& r, const std::string& wanted) {
    for (const std::string& m : DiagMessages(r.err))
        if (m.find(wanted) != std::string::npos) return true;
    return false;
}

// A process of the attacking user: `body` runs under the user's uid and gid
// (no other groups) and says what it saw as lines on `say`.
class AsUser {
public:
    AsUser(const std::string& user, const std::function<void(int say)>& body) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return;
        heard_.reset(p[0]);
        sky::UniqueFd say(p[1]);
        const uid_t uid = Uid(user);
        const gid_t gid = Gid(user);
        pid_ = fork();
        if (pid_ == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
            body(say.get());
            _exit(0);
        }
    }
    ~AsUser() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;

    // The next line it said; "" when it said none in time.
    std::string Heard(int timeoutMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string line;
        char c;
        while (Clock::now() < deadline) {
            struct pollfd p = {heard_.get(), POLLIN, 0};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) break;
            if (read(heard_.get(), &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return "";
    }

    static void Say(int fd, const std::string& line) {
        std::string text = line + "\n";
        (void)!write(fd, text.data(), text.size());
    }

private:
    pid_t pid_ = -1;
    sky::UniqueFd heard_;
};

// Runs a program as the user and waits for it.
ProcResult RunAs(const std::string& user, const std::vector<std::string>& argv) {
    RunOptions opt;
    opt.uid = Uid(user);
    return Run(argv, opt);
}

// Runs the controller as an admin at a terminal does: in a session of its
// own whose controlling terminal is a fresh pseudo-terminal.
int RunCtlOnTerminal(const std::vector<std::string>& args, int timeoutMs) {
    sky::UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.valid() || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) return -1;
    const std::string slave = ptsname(master.get());
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int tty = open(slave.c_str(), O_RDWR);
        if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(125);
        dup2(tty, 0);
        dup2(tty, 1);
        dup2(tty, 2);
        std::vector<std::string> argv{CtlPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(&a[0]);
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    // What the controller writes on the terminal is drained and dropped.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = -1;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        struct pollfd p = {master.get(), POLLIN, 0};
        char buf[4096];
        if (poll(&p, 1, 20) > 0 && read(master.get(), buf, sizeof buf) < 0) std::this_thread::sleep_for(20ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class RootSafety : public UserDaemons {
protected:
    void SetUp() override {
        SKYTEST_REQUIRE_SANDBOX();
        WriteFile(SKYLOFT_DAEMON_PATH, ReadFile(SKYTEST_STANDIN_DAEMON), 0755);
    }

    static void MakeConf(const std::string& user) {
        mkdir(Conf(user).c_str(), 0700);
        ASSERT_EQ(chown(Conf(user).c_str(), Uid(user), Gid(user)), 0);
    }
    static void PlantToken(const std::string& user) {
        const std::string path = Conf(user) + "/access_token.json";
        WriteFile(path, "\"token-of-" + user + "\"", 0600);
        ASSERT_EQ(chown(path.c_str(), Uid(user), Gid(user)), 0);
    }
    static void LogIn(const std::string& user) {
        MakeConf(user);
        PlantToken(user);
    }
};

}  // namespace

// ---- the pid file and the programs run as the user --------------------------

// start-stop-daemon, run as alice, would block for ever opening a FIFO at
// the pid file, with startall holding the user list's lock.
TEST_F(RootSafety, FifoAtThePidFileSkipsTheUserAndTheWalkGoesOn) {
    Enable({"alice", "bob"});
    LogIn("alice");
    LogIn("bob");
    ASSERT_EQ(RunAs("alice", {"/usr/bin/mkfifo", Conf("alice") + "/pid"}).status, 0);
    RunOptions opt;
    opt.timeoutMs = 30000;
    ProcResult r = RunCtl({"startall"}, opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(HasMessage(r, Conf("alice") + "/pid")) << "alice is skipped with a diagnostic:\n" << r.err;
    EXPECT_TRUE(S_ISFIFO(ModeOf(Conf("alice") + "/pid"))) << "her FIFO is left alone";
    ASSERT_TRUE(WaitUp("bob")) << "bob's daemon starts all the same";
    EXPECT_TRUE(Running(PidOf("bob")));
    r = RunCtl({"stopall"}, opt);
    EXPECT_EQ(r.status, 0) << r.err;
}

// Every program run as alice can be stopped by alice (SIGSTOP): root waits
// for it only so long, then kills and reaps it and goes on with the walk.
TEST_F(RootSafety, ChildStoppedByTheUserIsKilledAfterItsTimeLimit) {
    Enable({"alice", "bob"});
    LogIn("alice");
    LogIn("bob");
    AsUser stopper("alice", [](int say) {
        auto deadline = Clock::now() + 60s;
        while (Clock::now() < deadline) {
            for (const std::string& name : Entries("/proc")) {
                pid_t pid = static_cast<pid_t>(atoi(name.c_str()));
                if (pid <= 0 || pid == getpid()) continue;
                // Her daemon, once up, is hers to stop and not root's to
                // reap: the attack is on the child root waits for.
                if (ReadFile("/proc/" + name + "/comm") == "dropboxd\n") continue;
                // Only processes running as alice can be signalled by her.
                if (kill(pid, SIGSTOP) == 0) {
                    AsUser::Say(say, "stopped " + std::to_string(pid));
                    return;
                }
            }
        }
    });
    RunOptions opt;
    opt.timeoutMs = 45000;
    auto start = Clock::now();
    ProcResult r = RunCtl({"startall"}, opt);
    auto took = Clock::now() - start;
    const std::string heard = stopper.Heard(1000);
    ASSERT_EQ(heard.rfind("stopped ", 0), 0u) << "the attack did not catch a child\n" << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(took, 30s);
    const pid_t stopped = static_cast<pid_t>(atoi(heard.c_str() + 8));
    EXPECT_FALSE(Exists("/proc/" + std::to_string(stopped))) << "killed and reaped";
    ASSERT_TRUE(WaitUp("bob"));
    EXPECT_TRUE(Running(PidOf("bob")));
    PidOf("alice");
}

// A user who attaches to the child run under their uid can use whatever
// terminal it shares with root: the child has none.
TEST_F(RootSafety, ChildHasNoTerminalToTypeInto) {
    ASSERT_EQ(mount(SKYTEST_CHILD_PROBE, "/bin/mkdir", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    // login makes the configuration folder with mkdir as alice; the token
    // request that follows fails (no service), which does not matter here.
    RunCtlOnTerminal({"login", "alice", "some-code"}, 30000);
    const std::vector<std::string> report = Lines(ReadFile(Conf("alice") + "/child_probe.txt"));
    ASSERT_FALSE(report.empty()) << "the child did not run";
    EXPECT_EQ(report[0], "own_session=yes");
    ASSERT_GE(report.size(), 2u);
    EXPECT_EQ(report[1], "tty_open=" + std::string(strerror(ENXIO))) << "no controlling terminal";
    EXPECT_EQ(report.size(), 2u) << "input was pushed into root's terminal: " << report.back();
}

// A root caller with umask 000: the folder, log and socket the user's
// programs make must still be the user's alone, or bob can delete alice's
// token and replace her socket.
TEST_F(RootSafety, CallerUmaskDoesNotOpenTheUsersFiles) {
    Enable({"alice"});
    const mode_t saved = umask(0);
    RunCtl({"login", "alice", "some-code"});  // makes the folder, as alice
    umask(saved);
    ASSERT_TRUE(Exists(Conf("alice")));
    PlantToken("alice");
    umask(0);
    ProcResult r = RunCtl({"startall"});
    umask(saved);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(WaitUp("alice"));
    PidOf("alice");
    for (const char* name : {"", "/skyloft_dropbox.log", "/local_socket"})
        EXPECT_EQ(ModeOf(Conf("alice") + name) & 077, 0u) << "group or others have access to " << Conf("alice") + name;
    EXPECT_NE(RunAs("bob", {"/usr/bin/rm", "-f", Conf("alice") + "/access_token.json"}).status, 0);
    EXPECT_TRUE(Exists(Conf("alice") + "/access_token.json")) << "bob deleted alice's token";
}

// A root caller that blocks or ignores SIGTERM must not make the daemons it
// starts immune to stopall (the daemon here keeps SIGTERM's default action,
// as a daemon without a handler of its own does).
TEST_F(RootSafety, CallerSigtermStateDoesNotShieldTheDaemon) {
    struct Case {
        const char* user;
        const char* label;
        std::function<void()> apply, undo;
    };
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    const Case cases[] = {
        {"alice", "blocked", [&] { sigprocmask(SIG_BLOCK, &term, nullptr); },
         [&] { sigprocmask(SIG_UNBLOCK, &term, nullptr); }},
        {"bob", "ignored", [&] { sigaction(SIGTERM, &ignore, &saved); }, [&] { sigaction(SIGTERM, &saved, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Enable({c.user});
        LogIn(c.user);
        WriteFile(Conf(c.user) + "/standin.mode", "default-term");
        c.apply();
        ProcResult r = RunCtl({"startall"});
        c.undo();
        ASSERT_EQ(r.status, 0) << r.err;
        pid_t pid = PidOf(c.user);
        ASSERT_TRUE(WaitUp(c.user));
        r = RunCtl({"stopall"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(WaitGone(pid)) << "the daemon outlived stopall\n" << r.err;
        ASSERT_EQ(RunCtl({"disable", c.user}).status, 0);
    }
}

// The daemon runs as alice, so she can read its environment: it holds
// nothing of root's, only what a login of hers would have.
TEST_F(RootSafety, DaemonGetsAFreshEnvironmentNotRoots) {
    Enable({"alice"});
    LogIn("alice");
    RunOptions opt;
    opt.env = {"PATH=/root/bin:/usr/bin:/bin", "HOME=/root", "SKYTEST_ROOT_SECRET=root-only-value"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = getenv(keep)) opt.env.push_back(std::string(keep) + "=" + v);
    ASSERT_EQ(RunCtl({"startall"}, opt).status, 0);
    const pid_t pid = PidOf("alice");
    ASSERT_TRUE(WaitUp("alice"));
    AsUser reader("alice", [pid](int say) {
        std::string text = ReadFile("/proc/" + std::to_string(pid) + "/environ");
        std::replace(text.begin(), text.end(), '\0', '\n');
        for (const std::string& line : Lines(text)) AsUser::Say(say, line);
        AsUser::Say(say, "");
    });
    std::vector<std::string> env;
    for (std::string line = reader.Heard(5000); !line.empty(); line = reader.Heard(5000)) env.push_back(line);
    std::sort(env.begin(), env.end());
    EXPECT_EQ(env, (std::vector<std::string>{"HOME=/home/alice", "LANG=C", "LOGNAME=alice",
                                             "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "USER=alice"}));
}

// ---- the cross-process locks ------------------------------------------------

// The lock folder sits in a folder every user may write to: one planted by
// a user, or a link a user put there, is refused, and nothing is created in
// it or through it; one of root's with a wider mode is narrowed.
TEST_F(RootSafety, LockFolderPlantedLinkedOrForeignIsRefused) {
    const std::string bin = AppDir() + "/bin";
    struct Case {
        const char* label;
        const char* planter;  // null: root
        std::vector<std::string> plant;
        bool refused;
    };
    const Case cases[] = {
        {"planted by alice", "alice", {"/usr/bin/mkdir", "-m", "0777", kLockDir}, true},
        {"linked by alice to bin/", "alice", {"/usr/bin/ln", "-s", bin, kLockDir}, true},
        {"a file of alice's", "alice", {"/usr/bin/touch", kLockDir}, true},
        {"root's, open to all", nullptr, {"/usr/bin/mkdir", "-m", "0777", kLockDir}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        skytest::Run({"/usr/bin/rm", "-rf", kLockDir});
        ASSERT_EQ((c.planter ? RunAs(c.planter, c.plant) : skytest::Run(c.plant)).status, 0);
        ASSERT_TRUE(Exists(kLockDir));
        const mode_t before = ModeOf(kLockDir);
        const std::vector<std::string> binBefore = Entries(bin);
        ProcResult r = RunCtl({"enable", "carol"});
        if (!c.refused) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ModeOf(kLockDir) & 07777, 0700u);
            for (const std::string& name : Entries(kLockDir))
                EXPECT_EQ(ModeOf(kLockDir + "/" + name) & 07777, 0600u) << name;
            continue;
        }
        EXPECT_EQ(r.status, 219) << r.err;
        EXPECT_TRUE(HasMessage(r, kLockDir)) << "refused loudly:\n" << r.err;
        EXPECT_EQ(ModeOf(kLockDir), before);
        if (S_ISDIR(before)) {
            EXPECT_TRUE(Entries(kLockDir).empty()) << "something was created in it";
        }
        EXPECT_EQ(Entries(bin), binBefore) << "something was created through it";
        EXPECT_EQ(RunCtl({"check_enable", "carol"}).out, "false\n");
    }
}

// A user who could open a lock file could hold the lock for as long as she
// liked, and every enable, disable and startall would fail.
TEST_F(RootSafety, LockFilesAreOutOfUsersReach) {
    Enable({"alice"});
    std::string lockFile;
    for (const std::string& name : Entries(kLockDir))
        if (name.find("userlist.json") != std::string::npos) lockFile = kLockDir + "/" + name;
    ASSERT_FALSE(lockFile.empty());
    AsUser holder("alice", [lockFile](int say) {
        int fd = open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return AsUser::Say(say, std::string("refused: ") + strerror(errno));
        AsUser::Say(say, flock(fd, LOCK_EX | LOCK_NB) == 0 ? "holding" : "not held");
        pause();
    });
    EXPECT_EQ(holder.Heard(5000).rfind("refused", 0), 0u);
    RunOptions opt;
    opt.timeoutMs = 30000;
    auto start = Clock::now();
    ProcResult r = RunCtl({"enable", "bob"}, opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_LT(Clock::now() - start, 5s);
}

// ---- the status socket ------------------------------------------------------

// alice's own listener on her socket answers without end: root reads a
// bounded answer and refuses the rest.
TEST_F(RootSafety, EndlessStatusAnswerIsRefused) {
    MakeConf("alice");
    const std::string sock = Conf("alice") + "/local_socket";
    AsUser listener("alice", [sock](int say) {
        int srv = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
        if (bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(srv, 4) != 0) return;
        signal(SIGPIPE, SIG_IGN);
        AsUser::Say(say, "listening");
        int client = accept(srv, nullptr, nullptr);
        char c;
        while (read(client, &c, 1) == 1 && c != '\0') {
        }
        const std::string block(65536, 'x');
        while (write(client, block.data(), block.size()) > 0) {
        }
    });
    ASSERT_EQ(listener.Heard(5000), "listening");
    RunOptions opt;
    opt.timeoutMs = 8000;
    ProcResult r = RunCtl({"status", "alice", "x"}, opt);
    EXPECT_EQ(r.status, 255) << r.err.substr(0, 2000);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(HasMessage(r, "refused")) << r.err.substr(0, 2000);
}

// ---- the pid file as root reads it ------------------------------------------

// A link at the pid file would have root open whatever it names (a file
// only root may read, a device that acts on being opened).
TEST_F(RootSafety, LinkedPidFileIsNeverOpenedByRoot) {
    const std::string dir = TempDir();
    ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
    const std::string target = dir + "/root-only.txt";
    WriteFile(target, "1\n", 0600);
    Enable({"alice"});
    LogIn("alice");
    ASSERT_EQ(RunAs("alice", {"/usr/bin/ln", "-sf", target, Conf("alice") + "/pid"}).status, 0);
    const sky::UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch.valid());
    ASSERT_GE(inotify_add_watch(watch.get(), target.c_str(), IN_OPEN | IN_ACCESS), 0);
    ProcResult stop = RunCtl({"stopall"});
    ProcResult start = RunCtl({"startall"});
    EXPECT_EQ(stop.status, 0) << stop.err;
    EXPECT_EQ(start.status, 0) << start.err;
    char events[4096];
    EXPECT_LT(read(watch.get(), events, sizeof events), 0) << "root opened what the link names\n"
                                                           << stop.err << start.err;
    EXPECT_TRUE(S_ISLNK(ModeOf(Conf("alice") + "/pid")));
    EXPECT_EQ(ReadFile(target), "1\n");
}

// ---- the service's answers and the token on the command line ----------------

namespace {

class RootSafetyService : public ::testing::Test {
protected:
    void SetUp() override {
        SKYTEST_REQUIRE_SANDBOX();
        ASSERT_TRUE(fake_.ok()) << fake_.error();
        account_ = fake_.CreateAccount();
    }
    FakeService fake_;
    FakeAccount account_;
};

}  // namespace

// A token answer that fails to parse is written to the diagnostics, which
// every reader of the log sees: never with a token in it.
TEST_F(RootSafetyService, UnparsableTokenAnswerIsLoggedWithoutTokens) {
    const std::string access = "sl.u.AbCdEfGh0123456789ijklMNOP_qrst-uvwx";
    const std::string refresh = "Rf0123456789abcdefABCDEFghijklmn";
    struct Case {
        const char* label;
        std::string body;
        std::vector<std::string> secrets;
    };
    const Case cases[] = {
        {"text after the document",
         R"({"access_token": ")" + access + R"(", "token_type": "bearer", "refresh_token": ")" + refresh +
             R"("} trailing)",
         {access, refresh}},
        {"cut short", R"({"token_type": "bearer", "access_token": ")" + access, {access}},
        {"access token of the wrong type",
         R"({"access_token": 12345, "refresh_token": ")" + refresh + R"("})",
         {refresh}},
        {"escaped quote inside", R"({"access_token": "ab\"cd)" + access + R"("} x)", {access, "ab\\\"cd"}},
        {"short values", R"({"access_token" :	"shorty1", "refresh_token":"shorty2"} x)", {"shorty1", "shorty2"}},
        {"form-encoded", "access_token=" + access + "&refresh_token=" + refresh, {access, refresh}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        JsonPtr fault = ParseJson(R"({"kind": "respond", "endpoint": "/oauth2/token", "status": 200})");
        json_object_object_add(fault.get(), "body", json_object_new_string_len(c.body.data(), c.body.size()));
        fake_.ClearFaults();
        fake_.AddFault(json_object_to_json_string(fault.get()));
        ProcResult r = RunCtl({"login", "alice", fake_.AuthCode(account_.id)});
        EXPECT_EQ(r.status, 127) << r.err;
        bool logged = false;
        for (const std::string& m : DiagMessages(r.err)) logged |= m.rfind("Error ", 0) == 0;
        EXPECT_TRUE(logged) << "the answer is still written\n" << r.err;
        for (const std::string& s : c.secrets) EXPECT_EQ(r.err.find(s), std::string::npos) << s << " in\n" << r.err;
    }
}

// Every user can read the command line of root's controller while the
// request runs: the "-" form reads the token from standard input instead.
TEST_F(RootSafetyService, DisableAccessTokenReadsTheTokenFromStandardInput) {
    const std::string endings[] = {"\n", ""};
    for (const std::string& ending : endings) {
        SCOPED_TRACE(ending.empty() ? "no newline" : "one newline");
        const std::string token = fake_.IssueToken(account_.id).accessToken;
        fake_.AddFault(R"({"kind": "slow", "endpoint": "/2/auth/token/revoke", "delay": 1.5})");
        AsUser watcher("alice", [](int say) {
            auto deadline = Clock::now() + 20s;
            while (Clock::now() < deadline) {
                for (const std::string& name : Entries("/proc")) {
                    std::string cmd = ReadFile("/proc/" + name + "/cmdline");
                    if (cmd.find("disable_access_token") == std::string::npos || name == std::to_string(getpid()))
                        continue;
                    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
                    return AsUser::Say(say, cmd);
                }
            }
        });
        RunOptions opt;
        opt.input = token + ending;
        ProcResult r = RunCtl({"disable_access_token", "-"}, opt);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(HasMessage(r, "Disable_Access_Token success")) << r.err;
        EXPECT_NE(fake_.TokenState(token), "valid");
        const std::string seen = watcher.Heard(1000);
        EXPECT_NE(seen.find("disable_access_token -"), std::string::npos) << "the watcher saw: " << seen;
        EXPECT_EQ(seen.find(token), std::string::npos);
        EXPECT_EQ(r.err.find(token), std::string::npos);
    }
}
