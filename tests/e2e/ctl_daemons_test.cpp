// startall, stopall and status with the real dropboxd installed as the
// application's daemon program; the stand-in daemon is installed only where
// a test needs a daemon that misbehaves in a way the real one never may
// (ignoring SIGTERM, oversized or cut answers, never answering).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "fake_service.h"
#include "harness.h"
#include "user_daemons.h"
#include "skyloft_config.h"

using namespace skytest;
using namespace std::chrono_literals;

namespace {

const std::string kUnknown = "{\"error\":\"unknown action\"}";

class Daemons : public UserDaemons {
protected:
    void SetUp() override {
        SKYTEST_REQUIRE_SANDBOX();
        // Without the fake of the service the real daemon keeps running and
        // answering (it only fails to reach the service), which is all the
        // controller's tests look at.
        WriteFile(SKYLOFT_DAEMON_PATH, ReadFile(SKYTEST_SYNC_DAEMON), 0755);
    }
    // Before any daemon is started: the program must not be replaced under
    // a running one.
    static void InstallStandIn() { WriteFile(SKYLOFT_DAEMON_PATH, ReadFile(SKYTEST_STANDIN_DAEMON), 0755); }

    static void MakeConf(const std::string& user) {
        mkdir(Conf(user).c_str(), 0755);
        chown(Conf(user).c_str(), Uid(user), Gid(user));
    }
    static void LogIn(const std::string& user, const std::string& token = "") {
        MakeConf(user);
        WriteFile(Conf(user) + "/access_token.json", "\"" + (token.empty() ? "token-of-" + user : token) + "\"", 0600);
        chown((Conf(user) + "/access_token.json").c_str(), Uid(user), Gid(user));
    }
    static void SetMode(const std::string& user, const std::string& mode) {
        MakeConf(user);
        WriteFile(Conf(user) + "/standin.mode", mode);
    }
    // The arguments the process was started with, its name left out.
    static std::vector<std::string> Args(pid_t pid) {
        std::string raw = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        std::vector<std::string> args;
        for (size_t i = 0, j; i < raw.size(); i = j + 1) {
            j = raw.find('\0', i);
            if (j == std::string::npos) j = raw.size();
            args.push_back(raw.substr(i, j - i));
        }
        if (!args.empty()) args.erase(args.begin());
        return args;
    }
    // Lines of the daemon's log whose text after the time stamp is this.
    static int LogCount(const std::string& user, const std::string& tail) {
        int n = 0;
        for (const std::string& l : Lines(ReadFile(Conf(user) + "/skyloft_dropbox.log")))
            if (l.size() > 21 && l.compare(21, std::string::npos, tail) == 0) ++n;
        return n;
    }
    static bool WaitIdle(const std::string& user) {
        for (int i = 0; i < 500; ++i) {
            if (RunCtl({"status", user, "sync"}).out == "Idle\n") return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    static uid_t ProcUid(pid_t pid) {
        struct stat st;
        return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
    }
    // alice's pid file names `pid`: stopall leaves that process running.
    static void ExpectStopAllSpares(pid_t pid) {
        Enable({"alice"});
        LogIn("alice");
        WriteFile(Conf("alice") + "/pid", std::to_string(pid));
        ProcResult r = RunCtl({"stopall"});
        EXPECT_EQ(r.status, 0);
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(Running(pid)) << r.err;
    }
    static int Count(const std::vector<std::string>& lines, const std::string& line) {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
};

}  // namespace

TEST_F(Daemons, StartAllStartsLoggedInUsersOnceAndStopAllStopsThem) {
    Enable({"alice", "bob", "carol"});
    LogIn("alice");
    LogIn("bob");
    ProcResult r = RunCtl({"startall", "ignored", "words"});
    EXPECT_EQ(r.status, 0) << r.err;
    pid_t alice = PidOf("alice"), bob = PidOf("bob");
    ASSERT_TRUE(WaitUp("alice") && WaitUp("bob"));
    ASSERT_TRUE(Running(alice));
    ASSERT_TRUE(Running(bob));
    EXPECT_FALSE(Exists(Conf("carol") + "/pid")) << "carol has no token";
    EXPECT_EQ(ProcUid(alice), Uid("alice"));
    EXPECT_EQ(ProcUid(bob), Uid("bob"));
    EXPECT_EQ(IdsLine(alice, "Uid:"), "Uid:\t2001\t2001\t2001\t2001");
    EXPECT_EQ(IdsLine(alice, "Gid:"), "Gid:\t2001\t2001\t2001\t2001");
    EXPECT_EQ(Args(alice), (std::vector<std::string>{Conf("alice") + "/skyloft_dropbox.log"}));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(LogCount("alice", "started for alice (pid " + std::to_string(alice) + ")"), 1)
        << ReadFile(Conf("alice") + "/skyloft_dropbox.log");

    EXPECT_EQ(RunCtl({"startall"}).status, 0);
    EXPECT_EQ(PidOf("alice"), alice) << "a running daemon is not started again";
    EXPECT_EQ(PidOf("bob"), bob);

    r = RunCtl({"stopall"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(WaitGone(alice));
    EXPECT_TRUE(WaitGone(bob));
    std::vector<std::string> msgs = DiagMessages(r.err);
    EXPECT_EQ(Count(msgs, "Stop_Daemon alice success"), 1) << r.err;
    EXPECT_EQ(Count(msgs, "Stoping user carol"), 1);
}

TEST_F(Daemons, DaemonIgnoringTermIsTriedTenTimesThenSignalledByRoot) {
    InstallStandIn();  // the real daemon always stops on SIGTERM
    Enable({"alice"});
    LogIn("alice");
    SetMode("alice", "ignore-term");
    ASSERT_EQ(RunCtl({"startall"}).status, 0);
    pid_t pid = PidOf("alice");
    ASSERT_TRUE(WaitUp("alice"));
    ASSERT_TRUE(Running(pid));
    auto start = std::chrono::steady_clock::now();
    ProcResult r = RunCtl({"stopall"});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> msgs = DiagMessages(r.err);
    EXPECT_EQ(Count(msgs, "Stop daemon error."), 10) << r.err;
    EXPECT_EQ(Count(msgs, "kill " + std::to_string(pid)), 1);
    EXPECT_EQ(Count(msgs, "pid " + std::to_string(pid) + " is not alice's daemon, not signalled"), 0);
    EXPECT_GE(took, 1000ms);
    EXPECT_TRUE(Running(pid)) << "it ignores the root SIGTERM too";
}

TEST_F(Daemons, MissingOrForeignPidFileMeansNotRunning) {
    Enable({"alice"});
    LogIn("alice");
    ASSERT_EQ(RunCtl({"status", "alice", "x"}).status, 255);
    // A pid file naming a process that is not the daemon program.
    pid_t sleeper = fork();
    if (sleeper == 0) {
        execl("/bin/sleep", "sleep", "30", nullptr);
        _exit(127);
    }
    started_.push_back(sleeper);
    WriteFile(Conf("alice") + "/pid", std::to_string(sleeper) + "\n");
    chown((Conf("alice") + "/pid").c_str(), Uid("alice"), Gid("alice"));
    ASSERT_EQ(RunCtl({"startall"}).status, 0);
    pid_t pid = PidOf("alice");
    EXPECT_NE(pid, sleeper);
    EXPECT_TRUE(Running(pid));
    EXPECT_TRUE(Running(sleeper)) << "the foreign process is left alone";
}

// A pid file naming another user's daemon is neither stopped nor signalled.
TEST_F(Daemons, RootSignalsOnlyTheUsersOwnDaemon) {
    Enable({"bob"});
    LogIn("bob");
    ASSERT_EQ(RunCtl({"startall"}).status, 0);
    pid_t bob = PidOf("bob");
    ASSERT_TRUE(WaitUp("bob"));
    ASSERT_TRUE(Running(bob));
    ASSERT_EQ(RunCtl({"disable", "bob"}).status, 0);

    ExpectStopAllSpares(bob);
}

// Nor is a root process running the daemon program. The stand-in plays it:
// the real daemon refuses to run as root.
TEST_F(Daemons, RootDoesNotSignalARootProcessRunningTheDaemonProgram) {
    InstallStandIn();
    std::string rootDir = TempDir();
    pid_t rootDaemon = fork();
    if (rootDaemon == 0) {
        execl(SKYLOFT_DAEMON_PATH, "dropboxd", (rootDir + "/log").c_str(), nullptr);
        _exit(127);
    }
    started_.push_back(rootDaemon);
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(Running(rootDaemon));

    ExpectStopAllSpares(rootDaemon);
}

// The real daemon's answers, through to its first pass against the fake of
// the service so that the state it names is a settled one.
TEST_F(Daemons, StatusPrintsTheAnswer) {
    FakeService fake;
    ASSERT_TRUE(fake.ok()) << fake.error();
    for (const char* u : {"alice", "dave"}) {
        Enable({u});
        LogIn(u, fake.CreateAccount().accessToken);
    }
    ASSERT_EQ(RunCtl({"startall"}).status, 0);
    struct Case {
        const char* user;
        const char* action;
        std::string out;
    };
    const Case cases[] = {
        {"alice", "sync", "Idle\n"},
        {"alice", "hello", kUnknown + "\n"},
        {"dave", "", kUnknown + "\n"},
    };
    for (const char* u : {"alice", "dave"}) {
        ASSERT_TRUE(Running(PidOf(u))) << u;
        ASSERT_TRUE(WaitUp(u)) << u;
        ASSERT_TRUE(WaitIdle(u)) << u << "\n" << ReadFile(Conf(u) + "/skyloft_dropbox.log");
    }
    for (const Case& c : cases) {
        ProcResult r = RunCtl({"status", c.user, c.action});
        EXPECT_EQ(r.status, 0) << c.user << r.err;
        EXPECT_EQ(r.out, c.out) << c.user << " '" << c.action << "'";
    }
    ProcResult r = RunCtl({"status", "alice", "status"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    JsonPtr status = ParseJson(r.out);
    ASSERT_TRUE(status) << r.out;
    EXPECT_EQ(JsonStr(status.get(), "state"), "Idle") << r.out;

    r = RunCtl({"status", "erin", "x"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // Another user's socket, linked into erin's folder, is not used.
    LogIn("erin");
    ASSERT_EQ(symlink((Conf("alice") + "/local_socket").c_str(), (Conf("erin") + "/local_socket").c_str()), 0);
    r = RunCtl({"status", "erin", "x"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
}

// Answers the real daemon never gives: longer than one read, or with bytes
// after the NUL that ends them. Each user's daemon answers its own way.
TEST_F(Daemons, StatusPrintsLongAnswersWholeAndCutAnswersAtTheNul) {
    InstallStandIn();
    struct Case {
        const char* user;
        const char* mode;
        const char* action;
        std::string out;
    };
    const Case cases[] = {
        {"alice", "", "hello", "hello:Idle\n"},
        {"bob", "big", "x", std::string(5000, 'x') + "END\n"},
        {"carol", "nul", "x", "before\n"},
        {"dave", "", "", ":Idle\n"},
    };
    for (const Case& c : cases) {
        Enable({c.user});
        LogIn(c.user);
        SetMode(c.user, c.mode);
    }
    ASSERT_EQ(RunCtl({"startall"}).status, 0);
    for (const Case& c : cases) {
        ASSERT_TRUE(Running(PidOf(c.user)));
        ASSERT_TRUE(WaitUp(c.user));
        ProcResult r = RunCtl({"status", c.user, c.action});
        EXPECT_EQ(r.status, 0) << c.user << r.err;
        EXPECT_EQ(r.out, c.out) << c.user;
    }
}

TEST_F(Daemons, SilentOrStoppedDaemonIsGivenUpOnAfterTenSeconds) {
    InstallStandIn();  // the real daemon answers or lets a client go
    struct Case {
        const char* user;
        const char* mode;
        bool bStop;  // SIGSTOP, as a user may do to their own daemon
    } cases[] = {
        {"alice", "silent", false},
        {"bob", "", true},
    };
    for (const Case& c : cases) {
        Enable({c.user});
        LogIn(c.user);
        SetMode(c.user, c.mode);
    }
    ASSERT_EQ(RunCtl({"startall"}).status, 0);
    for (const Case& c : cases) {
        pid_t pid = PidOf(c.user);
        ASSERT_TRUE(WaitUp(c.user));
        if (c.bStop) kill(pid, SIGSTOP);
    }
    std::vector<std::thread> askers;
    for (const Case& c : cases)
        askers.emplace_back([&c] {
            RunOptions opt;
            opt.timeoutMs = 20000;
            auto start = std::chrono::steady_clock::now();
            ProcResult r = RunCtl({"status", c.user, "x"}, opt);
            auto took = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(r.status, 255) << c.user;
            EXPECT_EQ(r.out, "") << c.user;
            EXPECT_GE(took, std::chrono::seconds(9)) << c.user;
            EXPECT_LT(took, std::chrono::seconds(15)) << c.user;
        });
    for (std::thread& t : askers) t.join();
    for (const Case& c : cases)
        if (c.bStop) kill(PidOf(c.user), SIGCONT);
}

TEST_F(Daemons, DaemonsDoNotInheritTheListLock) {
    Enable({"alice", "bob"});
    LogIn("alice");
    LogIn("bob");
    ASSERT_EQ(RunCtl({"startall"}).status, 0);
    pid_t pid = PidOf("alice");
    ASSERT_TRUE(WaitUp("alice"));
    std::string fds = skytest::Run({"/bin/ls", "-l", "/proc/" + std::to_string(pid) + "/fd/"}).out;
    EXPECT_EQ(fds.find("lk_"), std::string::npos) << fds;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunCtl({"enable", "dave"}).status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(Daemons, StartAllRacingEnablesKeepsTheList) {
    Enable({"alice"});
    LogIn("alice");
    std::vector<std::thread> threads;
    threads.emplace_back([] { RunCtl({"startall"}); });
    for (int i = 0; i < 16; ++i) {
        const std::string u = "racer" + std::to_string(i);
        threads.emplace_back([u] { RunCtl({"enable", u}); });
        threads.emplace_back([u] { RunCtl({"disable", u}); });
    }
    for (std::thread& t : threads) t.join();
    PidOf("alice");
    ProcResult r = RunCtl({"check_enable", "alice"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "true\n");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunCtl({"enable", "carol"}).status, 0) << "no stale lock";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(Daemons, EmptyOrMissingListMember) {
    WriteFile(UserListPath(), R"({"user": []})");
    EXPECT_EQ(RunCtl({"startall"}).status, 0);
    EXPECT_EQ(RunCtl({"stopall"}).status, 0);
    WriteFile(UserListPath(), R"({"other": 1})");
    EXPECT_EQ(RunCtl({"startall"}).status, 239);
    EXPECT_EQ(RunCtl({"stopall"}).status, 239);
    unlink(UserListPath().c_str());
    EXPECT_EQ(RunCtl({"startall"}).status, 239);
}
