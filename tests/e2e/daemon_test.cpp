// startall, stopall and status with the stand-in daemon installed as the
// application's daemon program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "harness.h"
#include "skyloft_config.h"

using namespace skytest;
using namespace std::chrono_literals;

namespace {

std::string Conf(const std::string& user) { return "/home/" + user + "/.skyloft-dropbox"; }

class Daemons : public ::testing::Test {
protected:
    void SetUp() override {
        SKYTEST_REQUIRE_SANDBOX();
        WriteFile(SKYLOFT_DAEMON_PATH, ReadFile(SKYTEST_STANDIN_DAEMON), 0755);
    }
    void TearDown() override {
        for (pid_t pid : started_) kill(pid, SIGKILL);
    }

    static void MakeConf(const std::string& user) {
        mkdir(Conf(user).c_str(), 0755);
        chown(Conf(user).c_str(), Uid(user), Gid(user));
    }
    static void LogIn(const std::string& user) {
        MakeConf(user);
        WriteFile(Conf(user) + "/access_token.json", "\"token-of-" + user + "\"", 0600);
        chown((Conf(user) + "/access_token.json").c_str(), Uid(user), Gid(user));
    }
    static void SetMode(const std::string& user, const std::string& mode) {
        MakeConf(user);
        WriteFile(Conf(user) + "/standin.mode", mode);
    }
    static void Enable(std::initializer_list<const char*> users) {
        for (const char* u : users) ASSERT_EQ(RunCtl({"enable", u}).status, 0);
    }
    // The daemon has started listening (start-stop-daemon writes the pid
    // file before the program itself runs).
    static bool WaitUp(const std::string& user) {
        for (int i = 0; i < 100 && !Exists(Conf(user) + "/local_socket"); ++i) std::this_thread::sleep_for(20ms);
        return Exists(Conf(user) + "/local_socket");
    }
    pid_t PidOf(const std::string& user) {
        std::string text = ReadFile(Conf(user) + "/pid");
        pid_t pid = text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
        if (pid > 0) started_.push_back(pid);
        return pid;
    }
    static bool Alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0 && !Zombie(pid); }
    static bool Zombie(pid_t pid) {
        std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
    }
    static uid_t ProcUid(pid_t pid) {
        struct stat st;
        return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
    }
    static bool WaitGone(pid_t pid) {
        for (int i = 0; i < 100 && Alive(pid); ++i) std::this_thread::sleep_for(20ms);
        return !Alive(pid);
    }
    static int Count(const std::vector<std::string>& lines, const std::string& line) {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    // Filled by PidOf and by tests that fork a process themselves; TearDown kills nothing that
    // isn't listed here.
    std::vector<pid_t> started_;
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
    ASSERT_TRUE(Alive(alice));
    ASSERT_TRUE(Alive(bob));
    EXPECT_FALSE(Exists(Conf("carol") + "/pid")) << "carol has no token";
    EXPECT_EQ(ProcUid(alice), Uid("alice"));
    EXPECT_EQ(ProcUid(bob), Uid("bob"));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Lines(ReadFile(Conf("alice") + "/skyloft_dropbox.log")),
              (std::vector<std::string>{"started pid=" + std::to_string(alice) + " uid=2001 gid=2001 arg=" +
                                        Conf("alice") + "/skyloft_dropbox.log"}));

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
    Enable({"alice"});
    LogIn("alice");
    SetMode("alice", "ignore-term");
    ASSERT_EQ(RunCtl({"startall"}).status, 0);
    pid_t pid = PidOf("alice");
    ASSERT_TRUE(WaitUp("alice"));
    ASSERT_TRUE(Alive(pid));
    auto start = std::chrono::steady_clock::now();
    ProcResult r = RunCtl({"stopall"});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> msgs = DiagMessages(r.err);
    EXPECT_EQ(Count(msgs, "Stop daemon error."), 10) << r.err;
    EXPECT_EQ(Count(msgs, "kill " + std::to_string(pid)), 1);
    EXPECT_EQ(Count(msgs, "pid " + std::to_string(pid) + " is not alice's daemon, not signalled"), 0);
    EXPECT_GE(took, 1000ms);
    EXPECT_TRUE(Alive(pid)) << "it ignores the root SIGTERM too";
}

TEST_F(Daemons, MissingOrForeignPidFileMeansNotRunning) {
    Enable({"alice"});
    LogIn("alice");
    ASSERT_EQ(RunCtl({"status", "alice", "x"}).status, 255);
    // A pid file naming a process that is not the daemon program.
    pid_t sleeper = fork();
    if (sleeper == 0) {
        execl("/bin/sleep", "sleep", "30", nullptr);
        // If exec fails, the child must leave at once and not run on as a second copy of the test
        // program.
        _exit(127);
    }
    started_.push_back(sleeper);
    WriteFile(Conf("alice") + "/pid", std::to_string(sleeper) + "\n");
    // The file belongs to alice like a real one, so its owner gives no hint that the pid is
    // foreign.
    chown((Conf("alice") + "/pid").c_str(), Uid("alice"), Gid("alice"));
    ASSERT_EQ(RunCtl({"startall"}).status, 0);
    pid_t pid = PidOf("alice");
    EXPECT_NE(pid, sleeper);
    EXPECT_TRUE(Alive(pid));
    EXPECT_TRUE(Alive(sleeper)) << "the foreign process is left alone";
}

// A pid file naming another user's daemon, or a root process running the
// daemon program: neither is stopped nor signalled.
TEST_F(Daemons, RootSignalsOnlyTheUsersOwnDaemon) {
    Enable({"bob"});
    LogIn("bob");
    ASSERT_EQ(RunCtl({"startall"}).status, 0);
    pid_t bob = PidOf("bob");
    ASSERT_TRUE(WaitUp("bob"));
    ASSERT_TRUE(Alive(bob));
    ASSERT_EQ(RunCtl({"disable", "bob"}).status, 0);

    std::string rootDir = TempDir();
    pid_t rootDaemon = fork();
    if (rootDaemon == 0) {
        execl(SKYLOFT_DAEMON_PATH, "dropboxd", (rootDir + "/log").c_str(), nullptr);
        _exit(127);
    }
    started_.push_back(rootDaemon);
    std::this_thread::sleep_for(100ms);

    Enable({"alice"});
    LogIn("alice");
    for (pid_t victim : {bob, rootDaemon}) {
        WriteFile(Conf("alice") + "/pid", std::to_string(victim));
        ProcResult r = RunCtl({"stopall"});
        EXPECT_EQ(r.status, 0);
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(Alive(victim)) << r.err;
    }
}

TEST_F(Daemons, StatusPrintsTheAnswer) {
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
        ASSERT_TRUE(Alive(PidOf(c.user)));
        ASSERT_TRUE(WaitUp(c.user));
        ProcResult r = RunCtl({"status", c.user, c.action});
        EXPECT_EQ(r.status, 0) << c.user << r.err;
        EXPECT_EQ(r.out, c.out) << c.user;
    }
    ProcResult r = RunCtl({"status", "erin", "x"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // Another user's socket, linked into erin's folder, is not used.
    LogIn("erin");
    ASSERT_EQ(symlink((Conf("alice") + "/local_socket").c_str(), (Conf("erin") + "/local_socket").c_str()), 0);
    r = RunCtl({"status", "erin", "x"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
}

TEST_F(Daemons, SilentDaemonIsWaitedFor) {
    Enable({"alice"});
    LogIn("alice");
    SetMode("alice", "silent");
    ASSERT_EQ(RunCtl({"startall"}).status, 0);
    PidOf("alice");
    ASSERT_TRUE(WaitUp("alice"));
    RunOptions opt;
    opt.timeoutMs = 1500;
    ProcResult r = RunCtl({"status", "alice", "x"}, opt);
    EXPECT_EQ(r.status, 128 + SIGKILL) << "still waiting when killed";
    EXPECT_EQ(r.out, "");
}

TEST_F(Daemons, DaemonsDoNotInheritTheListLock) {
    Enable({"alice", "bob"});
    LogIn("alice");
    LogIn("bob");
    ASSERT_EQ(RunCtl({"startall"}).status, 0);
    pid_t pid = PidOf("alice");
    ASSERT_TRUE(WaitUp("alice"));
    // The listing shows what each open descriptor points to, so an inherited lock file would
    // appear by name.
    std::string fds = skytest::Run({"/bin/ls", "-l", "/proc/" + std::to_string(pid) + "/fd/"}).out;
    EXPECT_EQ(fds.find("lk_"), std::string::npos) << fds;
    auto start = std::chrono::steady_clock::now();
    // The second check is by effect: a lock held by a living daemon would keep this enable from
    // finishing in time.
    EXPECT_EQ(RunCtl({"enable", "dave"}).status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(Daemons, StartAllRacingEnablesKeepsTheList) {
    Enable({"alice"});
    LogIn("alice");
    std::vector<std::thread> threads;
    threads.emplace_back([] { RunCtl({"startall"}); });
    // With startall this makes 33 threads at once. The enable and disable of one racer may run in
    // either order, so no racer's final state is checked, only alice's.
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
    // An empty list is a success with nothing to do, while a list without the "user" member, or no
    // file for startall, ends with 239.
    WriteFile(UserListPath(), R"({"user": []})");
    EXPECT_EQ(RunCtl({"startall"}).status, 0);
    EXPECT_EQ(RunCtl({"stopall"}).status, 0);
    WriteFile(UserListPath(), R"({"other": 1})");
    EXPECT_EQ(RunCtl({"startall"}).status, 239);
    EXPECT_EQ(RunCtl({"stopall"}).status, 239);
    unlink(UserListPath().c_str());
    EXPECT_EQ(RunCtl({"startall"}).status, 239);
}
