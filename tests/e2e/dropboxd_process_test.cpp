// The real dropboxd, installed as the application's daemon program: started,
// asked and stopped by the controller as the NAS does, and started by hand
// as its user where the test must see its exit status or its timing.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "daemon_child.h"
#include "harness.h"
#include "skyloft_config.h"
#include "sys_result.h"

using namespace skytest;
using namespace std::chrono_literals;

namespace {

// Runs the installed daemon as a real process and checks its start, its answers on the socket, its
// log, its refusals and its end from outside. StartAll enables users, writes their tokens and lets
// the controller start the daemons, keeping the pids in started_ for TearDown to kill; a Started
// child is run directly instead, so that its exit status and standard error can be read. Both ways
// rely on WaitUp before the daemon is questioned, since it answers Idle only once its start is
// over. The path constants are alice's; for other users the paths come from Conf.
const std::string kConf = "/home/alice/.skyloft-dropbox";
const std::string kLog = kConf + "/skyloft_dropbox.log";
const std::string kSocket = kConf + "/local_socket";
const std::string kSyncFolder = "/home/alice/skyloft-dropbox";
const std::string kUnknown = "{\"error\":\"unknown action\"}";

// Gives back the reference to the parsed root. What Member returns is borrowed from that root and
// must not be put, nor used after the root is gone.
struct JsonPut {
    void operator()(json_object* p) const { json_object_put(p); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

// A null object gives null, so lookups can be chained. json-c holds a JSON null as a null pointer,
// so a key with the value null and a missing key look the same here; Keys tells them apart.
json_object* Member(json_object* obj, const char* key) {
    json_object* v = nullptr;
    return obj && json_object_object_get_ex(obj, key, &v) ? v : nullptr;
}

// Keys come in the order the object holds them, so comparing with a list checks the order as well
// as the names. Anything but an object gives an empty list.
std::vector<std::string> Keys(json_object* obj) {
    std::vector<std::string> keys;
    if (!json_object_is_type(obj, json_type_object)) return keys;
    json_object_object_foreach(obj, k, v) {
        (void)v;
        keys.push_back(k);
    }
    return keys;
}

// The condition is tried before the clock is read, so even a limit of 0 gives it one try. A slow
// condition can overrun the limit, as the time is looked at only between tries.
template <typename F>
bool WaitFor(F done, std::chrono::milliseconds limit = 3000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A client of the socket, as root like the controller.
sky::UniqueFd Connect() {
    sky::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kSocket.c_str());
    // A failed connect gives an invalid descriptor rather than a test failure; callers check
    // valid() themselves.
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd.reset();
    return fd;
}

// The whole answer to a word, NUL included, or "" when nobody listens.
std::string AskRaw(const std::string& word) {
    sky::UniqueFd fd = Connect();
    if (!fd.valid()) return "";
    // The extra byte is the NUL that ends the word; without it the daemon would still be waiting
    // for the rest.
    send(fd.get(), word.c_str(), word.size() + 1, MSG_NOSIGNAL);
    std::string out;
    sky::ReadAll(fd.get(), 1 << 20, out);
    return out;
}

// The connection was closed by the daemon within the limit.
bool ClosedWithin(int fd, int ms) {
    // A closed connection polls as readable just as data does, so the receive decides: 0 or an
    // error counts as closed, a waiting byte does not. With 0 ms it looks once without waiting.
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// The stamp is 20 characters and a space, as in "2024-01-02T03:04:05Z ", which is why other checks
// cut lines at 21. The first line that does not fit is left in bad; an empty list passes.
bool AllLinesStamped(const std::vector<std::string>& lines, std::string& bad) {
    const std::regex shape("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\S.*");
    for (const std::string& l : lines)
        if (!std::regex_match(l, shape)) {
            bad = l;
            return false;
        }
    return true;
}

// The text after the stamp must equal tail entirely, so "paused" does not match a longer message.
// The size check also keeps position 21 inside the line, since compare throws beyond the end.
bool HasLine(const std::string& path, const std::string& tail) {
    for (const std::string& l : Lines(ReadFile(path)))
        if (l.size() >= tail.size() + 21 && l.compare(21, std::string::npos, tail) == 0) return true;
    return false;
}

using Started = DaemonChild;

class Dropboxd : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because the next lines write to the installed program's path and to home
        // folders.
        SKYTEST_REQUIRE_SANDBOX();
        WriteFile(SKYLOFT_DAEMON_PATH, ReadFile(SKYTEST_DROPBOXD), 0755);
        MakeConf("alice");
    }
    void TearDown() override {
        for (pid_t pid : started_) kill(pid, SIGKILL);
    }

    static std::string Conf(const std::string& user) { return "/home/" + user + "/.skyloft-dropbox"; }
    static void MakeConf(const std::string& user) {
        // Fails harmlessly when the folder is already there, so StartAll can call this again for
        // alice after SetUp.
        mkdir(Conf(user).c_str(), 0700);
        chown(Conf(user).c_str(), Uid(user), Gid(user));
    }
    static void WriteAs(const std::string& user, const std::string& path, const std::string& text) {
        WriteFile(path, text, 0600);
        chown(path.c_str(), Uid(user), Gid(user));
    }
    // Enabled and logged in, then started by the controller's startall.
    pid_t StartAll(std::initializer_list<const char*> users) {
        for (const char* u : users) {
            EXPECT_EQ(RunCtl({"enable", u}).status, 0);
            MakeConf(u);
            WriteAs(u, Conf(u) + "/access_token.json", "\"token-of-" + std::string(u) + "\"");
        }
        ProcResult r = RunCtl({"startall"});
        EXPECT_EQ(r.status, 0) << r.err;
        pid_t first = 0;
        for (const char* u : users) {
            std::string text = ReadFile(Conf(u) + "/pid");
            pid_t pid = text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
            // Only positive pids are kept: kill with 0 in TearDown would signal the test's own
            // process group.
            if (pid > 0) started_.push_back(pid);
            if (!first) first = pid;
            EXPECT_TRUE(WaitUp(u)) << u;
        }
        return first;
    }
    // Listening and through its start (state Idle).
    static bool WaitUp(const std::string& user = "alice") {
        // The whole output is compared, so a daemon that is not yet listening and one still in
        // another state both mean another try.
        return WaitFor([&] { return RunCtl({"status", user, "sync"}).out == "Idle\n"; });
    }
    // What the controller prints for the action, without its newline.
    static std::string Ask(const std::string& action) {
        ProcResult r = RunCtl({"status", "alice", action});
        EXPECT_EQ(r.status, 0) << action << ": " << r.err;
        return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
    }
    static std::vector<std::string> LogLines() { return Lines(ReadFile(kLog)); }

    std::vector<pid_t> started_;
};

}  // namespace

TEST_F(Dropboxd, ControllerStartsItAsTheUserAndStopsIt) {
    const pid_t pid = StartAll({"alice"});
    ASSERT_TRUE(Running(pid));
    const std::string uid = std::to_string(Uid("alice")), gid = std::to_string(Gid("alice"));
    // The four numbers are the real, effective, saved and file system ids. All must be the user's,
    // since a saved id of root would let the process become root again.
    EXPECT_EQ(IdsLine(pid, "Uid:"), "Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid);
    EXPECT_EQ(IdsLine(pid, "Gid:"), "Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid);

    struct stat st;
    ASSERT_EQ(lstat(kSocket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, Uid("alice"));
    EXPECT_EQ(st.st_gid, Gid("alice"));

    ProcResult r = RunCtl({"stopall"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(WaitFor([&] { return !Running(pid); }));
    const std::vector<std::string> msgs = DiagMessages(r.err);
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), "Stop_Daemon alice success"), msgs.end()) << r.err;
    EXPECT_FALSE(Exists(kSocket)) << "the socket goes with the daemon";

    const std::vector<std::string> lines = LogLines();
    std::string bad;
    EXPECT_TRUE(AllLinesStamped(lines, bad)) << "not a stamped line: " << bad;
    EXPECT_TRUE(HasLine(kLog, "started for alice (pid " + std::to_string(pid) + ")")) << ReadFile(kLog);
    // Guards the index below, which takes the line before the last.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].substr(21), "stopping on SIGTERM");
    EXPECT_EQ(lines.back().substr(21), "stopped");
    EXPECT_EQ(ReadFile(kLog).find("token-of-alice"), std::string::npos);
}

TEST_F(Dropboxd, StatusActionsThroughTheController) {
    StartAll({"alice"});
    const struct {
        const char* action;
        std::string out;
    } steps[] = {
        {"sync", "Idle"},
        {"pause", "{\"paused\":true}"},
        {"sync", "Idle"},
        {"resume", "{\"paused\":false}"},
        {"rescan", "{\"rescan\":true}"},
        {"hello", kUnknown},
        {"", kUnknown},
        {"SYNC", kUnknown},
        {"sync ", kUnknown},
    };
    // The steps run in order against one daemon, so pause is undone by resume before the status
    // checks below begin.
    for (const auto& s : steps) EXPECT_EQ(Ask(s.action), s.out) << "'" << s.action << "'";
    // The answer to rescan does not wait for the work, so its result is polled for in the log.
    EXPECT_TRUE(WaitFor([] { return HasLine(kLog, "resumed") && HasLine(kLog, "full rescan: nothing to reconcile"); }))
        << ReadFile(kLog);
    EXPECT_TRUE(HasLine(kLog, "paused"));

    // The unpaused round has to come first, as nothing resumes the daemon after the second.
    for (bool paused : {false, true}) {
        if (paused) Ask("pause");
        const std::string text = Ask("status");
        Json j(json_tokener_parse(text.c_str()));
        ASSERT_TRUE(j) << text;
        EXPECT_EQ(Keys(j.get()), (std::vector<std::string>{"state", "paused", "item", "progress", "speed", "pending",
                                                            "errors", "synced_at"}))
            << text;
        EXPECT_STREQ(json_object_get_string(Member(j.get(), "state")), "Idle");
        EXPECT_EQ(json_object_get_boolean(Member(j.get(), "paused")), paused) << text;
        // A missing key would pass this as well; the list of keys above is what proves that item
        // is there.
        EXPECT_TRUE(json_object_is_type(Member(j.get(), "item"), json_type_null));
        EXPECT_EQ(Keys(Member(j.get(), "progress")), (std::vector<std::string>{"done", "total"}));
        EXPECT_EQ(Keys(Member(j.get(), "speed")), (std::vector<std::string>{"upload", "download"}));
        EXPECT_EQ(Keys(Member(j.get(), "pending")), (std::vector<std::string>{"upload", "download", "delete"}));
        EXPECT_TRUE(json_object_is_type(Member(j.get(), "errors"), json_type_array));
        EXPECT_TRUE(json_object_is_type(Member(j.get(), "synced_at"), json_type_null));
    }
    // The length is given because a string built from the literal alone would stop at the NUL and
    // have 4 characters instead of 5.
    EXPECT_EQ(AskRaw("sync"), std::string("Idle\0", 5)) << "each answer ends with its NUL";
}

TEST_F(Dropboxd, SecondInstanceForTheSameUserExitsAfterAShortWaitWithALogLine) {
    const pid_t alice = StartAll({"alice", "bob"});
    struct stat before;
    ASSERT_EQ(lstat(kSocket.c_str(), &before), 0);
    Started second("alice", {kLog});
    auto start = std::chrono::steady_clock::now();
    // Waits longer than the 8 s allowed below, so that a late exit is reported as late and not as
    // no exit at all.
    EXPECT_EQ(second.Exit(10000ms), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    EXPECT_TRUE(HasLine(kLog, "another dropboxd already runs for alice; pid " + std::to_string(second.pid()) +
                                  " exits"))
        << ReadFile(kLog);
    EXPECT_TRUE(Running(alice));
    struct stat after;
    ASSERT_EQ(lstat(kSocket.c_str(), &after), 0);
    // The same inode number shows that the socket was not removed and bound anew.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the running daemon's socket is left alone";
    EXPECT_EQ(Ask("sync"), "Idle");
    EXPECT_EQ(RunCtl({"status", "bob", "sync"}).out, "Idle\n") << "another user's daemon runs beside it";
}

// A daemon started right after its predecessor was killed, whose last
// threads still hold the lock for a moment, waits for it and runs.
TEST_F(Dropboxd, AStartRightAfterAKillWaitsForTheLock) {
    const std::string lock = Conf("alice") + "/dropboxd.lock";
    WriteAs("alice", lock, "");
    // The test itself plays the dying predecessor. O_CLOEXEC matters: a daemon started with a copy
    // of this descriptor would keep the lock held after the reset below.
    sky::UniqueFd held(open(lock.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
    WriteAs("alice", Conf("alice") + "/access_token.json", "\"token-of-alice\"");
    Started next("alice", {kLog});
    // Long enough for the new daemon to meet the lock while it is taken; closing the descriptor
    // then frees it.
    std::this_thread::sleep_for(1500ms);
    held.reset();
    EXPECT_TRUE(WaitUp()) << ReadFile(kLog);
    EXPECT_EQ(next.Exit(0ms), -1) << "still running";
    EXPECT_EQ(ReadFile(kLog).find("another dropboxd already runs"), std::string::npos) << ReadFile(kLog);
}

TEST_F(Dropboxd, StopSignalEndsItWithZeroWithinOneSecond) {
    for (int sig : {SIGTERM, SIGINT}) {
        Started d("alice", {kLog});
        ASSERT_TRUE(WaitUp()) << d.Err();
        // Stays open across the signal, so the stop is shown not to wait for a client's deadline.
        sky::UniqueFd idle = Connect();  // a client that never sends its word
        ASSERT_TRUE(idle.valid());
        auto start = std::chrono::steady_clock::now();
        kill(d.pid(), sig);
        EXPECT_EQ(d.Exit(1000ms), 0) << strsignal(sig) << "\n" << d.Err();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
        EXPECT_FALSE(Exists(kSocket));
        EXPECT_EQ(d.Err(), "") << "nothing on standard error: diagnostics are dropped";
    }
}

TEST_F(Dropboxd, IdleClientsDoNotStallOthers) {
    Started d("alice", {kLog});
    ASSERT_TRUE(WaitUp()) << d.Err();
    sky::UniqueFd silent = Connect(), partial = Connect(), deaf = Connect();
    ASSERT_TRUE(silent.valid() && partial.valid() && deaf.valid());
    // Three bytes without a NUL are an unfinished word, whereas the 7 bytes below are "status"
    // with its NUL and so a whole request.
    send(partial.get(), "sta", 3, MSG_NOSIGNAL);
    send(deaf.get(), "status", 7, MSG_NOSIGNAL);  // asks, never reads

    RunOptions quick;
    // Shorter than the 4 s within which the silent client must be let go, so an answer that waited
    // for all three clients' deadlines could come too late.
    quick.timeoutMs = 1000;
    ProcResult r = RunCtl({"status", "alice", "sync"}, quick);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Idle\n");
    EXPECT_TRUE(ClosedWithin(silent.get(), 4000)) << "a client that never asks is let go";
    // This client connected at almost the same time as the silent one, so once that one is closed
    // little waiting is left.
    EXPECT_TRUE(ClosedWithin(partial.get(), 1000));

    // More silent clients than are served at once: the others wait in the
    // queue only until the first ones are let go.
    std::vector<sky::UniqueFd> crowd;
    for (int i = 0; i < 40; ++i) crowd.push_back(Connect());
    RunOptions patient;
    patient.timeoutMs = 8000;
    r = RunCtl({"status", "alice", "sync"}, patient);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Idle\n");
}

TEST_F(Dropboxd, IdleDaemonSpendsNoCpu) {
    const pid_t pid = StartAll({"alice"});
    // Silent clients, more than are served at once: their deadlines pass
    // during the watch, and the ones queued behind them are taken then.
    std::vector<sky::UniqueFd> crowd;
    for (int i = 0; i < 40; ++i) crowd.push_back(Connect());
    // Lets the work of taking the new connections settle, so it is not counted in the watch.
    std::this_thread::sleep_for(200ms);
    const long before = CpuTicks(pid);
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(2500ms);
    const long used = CpuTicks(pid) - before;
    // With 100 ticks a second, 2 ticks are 20 ms, which a loop waking without pause would soon
    // exceed.
    EXPECT_LE(used, 2) << "clock ticks of CPU in 2.5 s of doing nothing (" << sysconf(_SC_CLK_TCK) << " a second)";
    // Already closed without further waiting: the deadlines did pass during the watch, so their
    // cost is in the figure.
    EXPECT_TRUE(ClosedWithin(crowd.front().get(), 0));
}

TEST_F(Dropboxd, LogRotatesAtFourMiBKeepingOneOldFile) {
    // 4194304 - 20 = 4194284 bytes. A stamp alone takes 21, so the first line written would pass 4
    // MiB, and finding this text unchanged in the old file shows the rotation came before that
    // line.
    const std::string old(4 * 1024 * 1024 - 20, 'o');
    WriteAs("alice", kLog, old);
    WriteAs("alice", kLog + ".1", "the older file\n");
    StartAll({"alice"});
    EXPECT_EQ(ReadFile(kLog + ".1"), old) << "the full log became the one old file";
    const std::vector<std::string> lines = LogLines();
    std::string bad;
    EXPECT_TRUE(AllLinesStamped(lines, bad)) << bad;
    EXPECT_FALSE(lines.empty());
    EXPECT_LT(ReadFile(kLog).size(), 4096u) << "a fresh log";
    struct stat st;
    ASSERT_EQ(lstat(kLog.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, Uid("alice"));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Dropboxd, ArgumentsOtherThanOneLogPathGetTheUsage) {
    // No argument, two, an empty one, and words with a leading dash, which must not be taken as a
    // log path.
    const std::vector<std::vector<std::string>> rows = {{}, {kLog, "more"}, {""}, {"--help"}, {"-v"}};
    for (const std::vector<std::string>& args : rows) {
        std::vector<std::string> argv{SKYLOFT_DAEMON_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions as;
        // Run as a user whose folder exists, so the usage is what ends it and not one of the
        // refusals, which exit with 1 instead of 2.
        as.uid = Uid("alice");
        ProcResult r = skytest::Run(argv, as);
        EXPECT_EQ(r.status, 2) << args.size();
        EXPECT_EQ(r.err, "usage: dropboxd LOGFILE\n");
        EXPECT_FALSE(Exists(kSocket));
    }
}

TEST_F(Dropboxd, RefusesToRunAsRootOrWithoutItsFolder) {
    const std::string elsewhere = TempDir() + "/log";
    ProcResult r = skytest::Run({SKYLOFT_DAEMON_PATH, elsewhere});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("runs only as the user it works for"), std::string::npos) << r.err;
    // The refusal comes before the log is opened, so root leaves no file behind.
    EXPECT_FALSE(Exists(elsewhere));

    RunOptions as;
    as.uid = Uid("bob");  // no configuration folder
    r = skytest::Run({SKYLOFT_DAEMON_PATH, elsewhere}, as);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("whom to work for"), std::string::npos) << r.err;
}

// The daemon runs as the user, but a link in its folder is still never
// followed: at the socket's name it is replaced, at the log's it is refused.
TEST_F(Dropboxd, NeverFollowsALink) {
    const std::string victim = "/home/alice/victim";
    struct Row {
        const char* what;
        void (*prepare)(const std::string& victim);
        int exit;       // -1: it runs
        bool victimKept;
    };
    // The rows run in this order, each from fresh names. An ASSERT inside prepare leaves only that
    // function, not the test.
    const Row rows[] = {
        {"link at the socket's name",
         [](const std::string& v) { ASSERT_EQ(symlink(v.c_str(), kSocket.c_str()), 0); }, -1, true},
        {"stale socket of a crashed run",
         [](const std::string&) {
             // Closing a bound socket does not remove its name, so this leaves what a crashed
             // daemon would: a socket file with nobody listening.
             sky::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM, 0));
             sockaddr_un addr = {};
             addr.sun_family = AF_UNIX;
             snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kSocket.c_str());
             ASSERT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
             chown(kSocket.c_str(), Uid("alice"), Gid("alice"));
         },
         -1, true},
        {"link at the log's name",
         [](const std::string& v) {
             unlink(kLog.c_str());
             ASSERT_EQ(symlink(v.c_str(), kLog.c_str()), 0);
         },
         1, true},
        // Last: what it leaves is looked at after the loop.
        {"a plain file at the socket's name", [](const std::string&) { WriteAs("alice", kSocket, "mine"); }, 1, true},
    };
    for (const Row& row : rows) {
        unlink(kSocket.c_str());
        unlink(kLog.c_str());
        // Written again for each row, so a change made through a link shows up in the row that
        // caused it.
        WriteAs("alice", victim, "untouched\n");
        row.prepare(victim);
        Started d("alice", {kLog});
        if (row.exit < 0) {
            EXPECT_TRUE(WaitUp()) << row.what << "\n" << d.Err();
            struct stat st;
            EXPECT_TRUE(lstat(kSocket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) << row.what;
            kill(d.pid(), SIGTERM);
            EXPECT_EQ(d.Exit(1000ms), 0) << row.what;
        } else {
            EXPECT_EQ(d.Exit(2000ms), row.exit) << row.what << "\n" << d.Err();
        }
        EXPECT_EQ(ReadFile(victim), "untouched\n") << row.what;
    }
    // Works because the loop clears the name only at the start of a round, so the last row's file
    // is still there.
    EXPECT_EQ(ReadFile(kSocket), "mine") << "a file that is no socket is not removed";
}

// An index.db in the configuration folder is what marks a later start, and an empty one is enough.
// A sync folder missing then must stay missing, while one already there keeps its mode.
TEST_F(Dropboxd, DefaultSyncFolderIsMadeOnTheFirstStartOnly) {
    struct Row {
        const char* what;
        bool index;          // index.db already there: not the first start
        mode_t folder;       // 0: no folder before
        mode_t after;        // 0: still no folder
    };
    const Row rows[] = {
        {"first start, no folder", false, 0, 0700},
        {"later start, folder gone", true, 0, 0},
        {"first start, folder there", false, 0755, 0755},
    };
    for (const Row& r : rows) {
        skytest::Run({"/bin/rm", "-rf", kSyncFolder, kConf + "/index.db"});
        if (r.index) WriteAs("alice", kConf + "/index.db", "");
        if (r.folder) {
            mkdir(kSyncFolder.c_str(), r.folder);
            // mkdir's mode is cut by the umask, so it is set again to make 0755 exact.
            chmod(kSyncFolder.c_str(), r.folder);
            chown(kSyncFolder.c_str(), Uid("alice"), Gid("alice"));
        }
        Started d("alice", {kLog});
        ASSERT_TRUE(WaitUp()) << r.what << "\n" << d.Err();
        kill(d.pid(), SIGTERM);
        EXPECT_EQ(d.Exit(1000ms), 0);
        struct stat st;
        if (!r.after) {
            EXPECT_NE(lstat(kSyncFolder.c_str(), &st), 0) << r.what << ": a gone folder is never made again empty";
            continue;
        }
        ASSERT_EQ(lstat(kSyncFolder.c_str(), &st), 0) << r.what;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, r.after) << r.what;
        EXPECT_EQ(st.st_uid, Uid("alice"));
    }
}

TEST_F(Dropboxd, DebugFileSwitchesDiagnosticsToDebugLog) {
    const std::string debugLog = kConf + "/debug.log";
    {
        Started d("alice", {kLog});
        ASSERT_TRUE(WaitUp()) << d.Err();
        EXPECT_FALSE(Exists(debugLog)) << "dropped unless asked for";
        WriteAs("alice", kConf + "/debug", "");
        kill(d.pid(), SIGHUP);
        // Waited for first, because the signal is handled at some later moment and the debug log
        // could be looked for too early.
        EXPECT_TRUE(WaitFor([&] { return HasLine(kLog, "settings read again"); })) << ReadFile(kLog);
        EXPECT_TRUE(Exists(debugLog)) << "the switch is looked at again on SIGHUP";
        EXPECT_TRUE(Running(d.pid()));
        kill(d.pid(), SIGTERM);
        EXPECT_EQ(d.Exit(1000ms), 0);
    }
    // Started with the debug file already in place, so the messages of the start itself are
    // caught, which the run above could not show.
    Started d("alice", {kLog});
    ASSERT_TRUE(WaitUp()) << d.Err();
    std::vector<std::string> msgs = DiagMessages(ReadFile(debugLog));
    EXPECT_NE(std::find(msgs.begin(), msgs.end(), "dropboxd for alice: configuration folder " + kConf), msgs.end())
        << ReadFile(debugLog);
    EXPECT_EQ(d.Err(), "");
    struct stat st;
    ASSERT_EQ(lstat(debugLog.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(debugLog).find("token"), std::string::npos);
}
