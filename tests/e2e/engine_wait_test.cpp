// How the real dropboxd waits, against the fake of the service: a SIGTERM
// ends it within a second whatever it is in the middle of (and leaves an
// index the next start goes on from), and an idle engine sleeps until
// something happens rather than looking every so often.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon_child.h"
#include "fake_service.h"
#include "harness.h"
#include "recycle_bin_standin.h"
#include "skyloft_config.h"
#include "sync_fixture.h"

using namespace skytest;
using namespace std::chrono_literals;

namespace {

// What the kernel counts of one thread: how often it went to sleep, and
// its CPU time in clock ticks.
struct ThreadCounts {
    long sleeps = -1;
    long ticks = -1;
};

// The daemon's engine thread, found by its name.
std::string EngineTask(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return "";
    std::string found;
    for (struct dirent* e; (e = readdir(dir)) != nullptr;) {
        const std::string task = tasks + "/" + e->d_name;
        if (e->d_name[0] != '.' && ReadFile(task + "/comm") == "sync-engine\n") found = task;
    }
    closedir(dir);
    return found;
}

ThreadCounts Counts(const std::string& task) {
    ThreadCounts c;
    for (const std::string& l : Lines(ReadFile(task + "/status")))
        if (l.rfind("voluntary_ctxt_switches:", 0) == 0) c.sleeps = std::stol(l.substr(l.find(':') + 1));
    const std::string stat = ReadFile(task + "/stat");
    long utime = 0, stime = 0;
    size_t close = stat.rfind(')');
    // Fields after the name: state is the 3rd of the line, utime the 14th.
    if (close != std::string::npos &&
        sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) == 2)
        c.ticks = utime + stime;
    return c;
}

class Engine : public SyncFixture {
protected:
    Engine() { settings_ = SettingJson(); }

    // In the state, and still in it a moment later: at it.
    static bool Staying(const std::string& state) {
        if (State() != state) return false;
        std::this_thread::sleep_for(300ms);
        return State() == state;
    }
    static std::vector<std::string> LogLines() { return Lines(ReadFile(kLog)); }
};

struct StopCase {
    const char* what;
    long long upload_kib = 0, download_kib = 0;
    std::function<void()> arrange;  // before the start
    std::function<bool()> busy;     // at it: the moment to stop it
    std::function<void()> tidy;     // after the stop, before the restart
    std::function<bool()> done;     // what the restart carries out
};

// SIGTERM, as the controller's stop sends it, in the middle of each long
// piece of work: exit status 0 within a second (the controller gives up
// after ten tries 100 ms apart), the socket gone, nothing failed on the
// way, and the next start goes on from the index as it was: the stored
// cursor is continued, nothing is listed afresh.
TEST_F(Engine, StopEndsItWithinASecondWhateverItIsDoing) {
    const std::string kKept = "kept before the stops", kDoomed = "deleted by another device";
    WriteLocal("/kept.txt", kKept);
    WriteLocal("/doomed.txt", kDoomed);
    {
        DaemonChild d(kUser, {kLog});
        ASSERT_TRUE(WaitFor([&] {
            return State() == "Idle" && RemoteHas("/kept.txt", kKept) && RemoteHas("/doomed.txt", kDoomed);
        })) << ReadFile(kLog);
        kill(d.pid(), SIGTERM);
        ASSERT_EQ(d.Exit(3000ms), 0) << d.Err();
    }
    const size_t kSlowSize = 256 * 1024;  // minutes at 1 KiB/s
    const std::string up(kSlowSize, 'u'), down(kSlowSize, 'd');
    int fault = 0;
    auto hits = [&](int n) { return [&, n] { return fake_.FaultHits(fault) >= n; }; };
    auto pageSize = [&](int n) { fake_.Configure("{\"page_size\": " + std::to_string(n) + "}"); };
    std::unique_ptr<RecycleBin> bin;

    const StopCase cases[] = {
        {"a listing page that never comes", 0, 0,
         [&] {
             fake_.PutFile(account_.id, "/stalled.txt", "listed after the stall");
             fault = fake_.AddFault(R"({"kind": "stall", "endpoint": "/2/files/list_folder/continue", "seconds": 60})");
         },
         hits(1), [] {}, [] { return ReadFile(kRoot + "/stalled.txt") == "listed after the stall"; }},
        {"a listing of many slow pages", 0, 0,
         [&] {
             fake_.Populate(account_.id, "/many", 40);
             pageSize(1);
             fault = fake_.AddFault(
                 R"({"kind": "slow", "endpoint": "/2/files/list_folder/continue", "delay": 0.2, "count": -1})");
         },
         hits(4), [&] { pageSize(500); }, [] { return Exists(kRoot + "/many/f000039"); }},
        {"hashing a large file", 0, 0,
         [&] {
             // Sparse: seconds of hashing, no disk.
             int fd = open((kRoot + "/huge.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(ftruncate(fd, 8LL << 30), 0);
             close(fd);
             chown((kRoot + "/huge.bin").c_str(), Uid(kUser), Gid(kUser));
             Age(kRoot + "/huge.bin");
         },
         [] { return Staying("LocalIndex"); }, [] { unlink((kRoot + "/huge.bin").c_str()); }, [] { return true; }},
        // Four at once, each waiting its turn in the limiter behind the others.
        {"rate-limited uploads", 1, 0,
         [&] {
             for (char n : std::string("1234")) WriteLocal(std::string("/up") + n + ".bin", up);
         },
         [] { return Staying("Upload"); }, [] {},
         [&] { return RemoteHas("/up1.bin", up) && RemoteHas("/up4.bin", up); }},
        {"a rate-limited download", 0, 1, [&] { fake_.PutFile(account_.id, "/down.bin", down); },
         [] { return Staying("Download"); }, [] { EXPECT_FALSE(Exists(kRoot + "/down.bin")) << "never lands aborted"; },
         [&] { return ReadFile(kRoot + "/down.bin") == down; }},
        {"a local deletion the recycle bin never answers", 0, 0,
         [&] {
             bin = std::make_unique<RecycleBin>("silent");
             fake_.DeleteEntry(account_.id, "/doomed.txt");
         },
         [&] { return !bin->Requests().empty(); },
         [&] {
             EXPECT_EQ(ReadFile(kRoot + "/doomed.txt"), kDoomed) << "the bin may still take it";
             bin.reset();
             bin = std::make_unique<RecycleBin>("take");
         },
         [&] { return !Exists(kRoot + "/doomed.txt") && bin->Taken("doomed.txt") == kDoomed; }},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.what);
        Configure(c.upload_kib, c.download_kib);
        c.arrange();
        {
            DaemonChild d(kUser, {kLog});
            ASSERT_TRUE(WaitFor(c.busy)) << State() << "\n" << ReadFile(kLog) << d.Err();
            const auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(kill(d.pid(), SIGTERM), 0);
            EXPECT_EQ(d.Exit(3000ms), 0) << d.Err();
            EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
            EXPECT_EQ(d.Err(), "");
            EXPECT_FALSE(Exists(kSocket));
            const std::vector<std::string> lines = LogLines();
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2].substr(21), "stopping on SIGTERM") << "nothing failed on the way";
            EXPECT_EQ(lines.back().substr(21), "stopped");
        }
        fake_.ClearFaults();
        c.tidy();
        Configure(0, 0);
        const long long mark = fake_.LogMark();
        DaemonChild d(kUser, {kLog});
        EXPECT_TRUE(WaitFor([&] { return c.done() && State() == "Idle"; })) << State() << "\n" << ReadFile(kLog);
        EXPECT_EQ(fake_.CountRequests("/2/files/list_folder", mark), 0) << "the stored cursor is gone";
        EXPECT_TRUE(RemoteHas("/kept.txt", kKept));
        EXPECT_EQ(ReadFile(kRoot + "/kept.txt"), kKept);
        kill(d.pid(), SIGTERM);
        EXPECT_EQ(d.Exit(3000ms), 0) << d.Err();
    }
}

// Watching a quiet folder, waiting on the service's long poll: the engine
// thread sleeps without a timer. A change wakes it as it is queued and
// once its quiet time has passed, and goes up then, not a look later.
TEST_F(Engine, IdleItSleepsUntilAChangeFallsDue) {
    DaemonChild d(kUser, {kLog});
    ASSERT_TRUE(WaitFor([&] { return State() == "Idle"; })) << ReadFile(kLog);
    ASSERT_TRUE(fake_.AwaitLongpolls(account_.id));
    const std::string task = EngineTask(d.pid());
    ASSERT_NE(task, "");
    std::this_thread::sleep_for(500ms);
    const ThreadCounts before = Counts(task);
    std::this_thread::sleep_for(3s);
    const ThreadCounts idle = Counts(task);
    ASSERT_GE(before.sleeps, 0);
    EXPECT_LE(idle.sleeps - before.sleeps, 1) << "wake-ups in 3 s of idleness";

    WriteAs(kRoot + "/new.txt", "written now", 0644);
    const auto written = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(8s);
    EXPECT_LE(Counts(task).sleeps - idle.sleeps, 4) << "wake-ups in 8 s of a change's quiet time";
    ASSERT_TRUE(WaitFor([&] { return RemoteHas("/new.txt", "written now"); })) << ReadFile(kLog);
    EXPECT_LT(std::chrono::steady_clock::now() - written, 13s) << "ten seconds of quiet, then at once";
}

// Paused while the folder is missing: the deadline of the next look for
// the folder passes unheeded, without the engine spinning on it.
TEST_F(Engine, PausedItSleepsThoughADeadlinePasses) {
    DaemonChild d(kUser, {kLog});
    ASSERT_TRUE(WaitFor([&] { return State() == "Idle"; })) << ReadFile(kLog);
    const std::string task = EngineTask(d.pid());
    ASSERT_NE(task, "");
    ASSERT_EQ(rename(kRoot.c_str(), (kRoot + ".away").c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return State() == "NoFolder"; }, 5000ms)) << State();
    ASSERT_EQ(RunCtl({"status", kUser, "pause"}).out, "{\"paused\":true}\n");
    std::this_thread::sleep_for(3s);  // past the next look
    const ThreadCounts before = Counts(task);
    std::this_thread::sleep_for(2s);
    const ThreadCounts after = Counts(task);
    ASSERT_GE(before.ticks, 0);
    EXPECT_LE(after.ticks - before.ticks, 2)
        << "clock ticks of CPU in 2 s paused (" << sysconf(_SC_CLK_TCK) << " a second)";
    EXPECT_LE(after.sleeps - before.sleeps, 1);
    ASSERT_EQ(rename((kRoot + ".away").c_str(), kRoot.c_str()), 0);
    ASSERT_EQ(RunCtl({"status", kUser, "resume"}).out, "{\"paused\":false}\n");
    EXPECT_TRUE(WaitFor([&] { return State() == "Idle"; })) << State() << "\n" << ReadFile(kLog);
}

}  // namespace
