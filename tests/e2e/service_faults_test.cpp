// The real dropboxd against a service that throttles, fails or is full, and
// on a local disk that fills up: it waits what the service asks, backs off
// from its faults without a storm of requests, puts writes in line while
// the account's folders are contended, holds uploads while the account is
// full and downloads while the disk is, and goes on once there is room.
// The fake's request log (its own clock) is the witness of every wait.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_service.h"
#include "harness.h"
#include "skyloft_config.h"
#include "sync_fixture.h"

using namespace skytest;
using namespace std::chrono_literals;

namespace {

// The transfer threads, and the engine's own: at most this many requests
// of the daemon are ever waiting for the same turn.
const int kThreads = 6;
// A request the client had sent before it read another thread's refusal
// (a new connection's handshake, and a slow build under load, included)
// may reach the fake this long after that refusal.
const double kInFlight = 0.5;
// The end of a wait, between the client's clock and the fake's.
const double kSlack = 0.05;

// The paced requests (all but the long poll, which waits by design).
std::vector<LoggedRequest> Paced(const FakeService& fake, long long since) {
    std::vector<LoggedRequest> out;
    for (LoggedRequest& r : fake.Requests("/2/*", since))
        if (r.endpoint != "/2/files/list_folder/longpoll") out.push_back(std::move(r));
    return out;
}

// No request began while a wait the daemon was asked for (or chose) ran:
// from each answer that asked for one, `wait` seconds.
void ExpectWaitsKept(const std::vector<LoggedRequest>& requests, const std::function<double(const LoggedRequest&)>& wait) {
    for (const LoggedRequest& asked : requests) {
        const double w = wait(asked);
        if (w <= 0) continue;
        for (const LoggedRequest& r : requests) {
            if (r.started <= asked.time + kInFlight || r.started >= asked.time + w - kSlack) continue;
            ADD_FAILURE() << r.endpoint << " began " << r.started - asked.time << " s after " << asked.endpoint
                          << " was answered " << asked.outcome << " (" << asked.fault << "); the wait was " << w
                          << " s";
        }
    }
}

class ServiceFaults : public SyncFixture {
protected:
    ServiceFaults() { settings_ = SettingJson(); }
    void TearDown() override {
        RunCtl({"stopall"});
        if (pid_ > 0) WaitFor([&] { return !Running(pid_); }, 3000ms);
        if (mounted_) umount2(kRoot.c_str(), MNT_DETACH);
    }

    static std::string Local(const std::string& rel) { return ReadFile(kRoot + rel); }
    // The sync folder on a disk of its own of `bytes`.
    void SmallDisk(long long bytes) {
        const std::string opts = "size=" + std::to_string(bytes) + ",mode=0700,uid=" + std::to_string(Uid(kUser)) +
                                 ",gid=" + std::to_string(Gid(kUser));
        ASSERT_EQ(mount("skyloft-small-disk", kRoot.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()), 0)
            << strerror(errno);
        mounted_ = true;
    }

    static bool NoErrors() {
        JsonPtr s = Status();
        json_object* errors = nullptr;
        return s && json_object_object_get_ex(s.get(), "errors", &errors) && json_object_array_length(errors) == 0;
    }

    bool mounted_ = false;
};

std::string Numbered(const char* stem, int i) { return "/" + std::string(stem) + std::to_string(i) + ".txt"; }

// What the daemon's temporary folder holds.
std::vector<std::string> CacheLeft() { return Lines(skytest::Run({"/bin/ls", "-A", kRoot + "/.dropbox.cache"}).out); }

}  // namespace

// ---- the service's pace ------------------------------------------------------------

// Every upload request is refused for a few seconds: no request of the
// daemon's begins within a Retry-After of a refusal, the storm costs about
// one request per thread per Retry-After, and every file arrives in the
// end, with no item reported failing.
TEST_F(ServiceFaults, RateLimitStormIsWaitedOutAtItsRetryAfter) {
    Start();
    const struct {
        const char* what;
        const char* params;
        double retry_after;
    } storms[] = {
        {"json, too many requests", R"("format": "json", "reason": "too_many_requests", "retry_after": 1)", 1},
        {"plain text", R"("format": "text", "retry_after": 2)", 2},
    };
    const double kStormSeconds = 3;
    int batch = 0;
    for (const auto& storm : storms) {
        SCOPED_TRACE(storm.what);
        const long long mark = fake_.LogMark();
        FaultRule rule;
        rule.kind = "rate_limit";
        rule.endpoint = "/2/files/upload*";
        rule.forSeconds = kStormSeconds;
        rule.params = storm.params;
        const int fault = fake_.AddFault(rule);
        const int first = batch;
        for (int i = 0; i < 12; ++i) WriteLocal(Numbered("storm", batch++), storm.what);
        Rescan();
        EXPECT_TRUE(WaitFor([&] {
            for (int i = first; i < batch; ++i)
                if (!RemoteHas(Numbered("storm", i), storm.what)) return false;
            return true;
        }, 30000ms)) << ReadFile(kLog);
        EXPECT_GT(fake_.FaultHits(fault), 0);
        const std::vector<LoggedRequest> requests = Paced(fake_, mark);
        ExpectWaitsKept(requests, [&](const LoggedRequest& r) { return r.status == 429 ? storm.retry_after : 0; });
        const int refused = static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                                           [](const LoggedRequest& r) { return r.status == 429; }));
        EXPECT_LE(refused, kThreads * static_cast<int>(kStormSeconds / storm.retry_after + 1))
            << "at most one request per thread per Retry-After";
        EXPECT_TRUE(NoErrors()) << "the service's pace is no item's failure";
    }
}

// Contention on the account's folders: once the service reports it, the
// commits go one at a time (slowed down here, so that they would overlap
// otherwise), and the first sync still completes.
TEST_F(ServiceFaults, FolderContentionPutsWritesInLine) {
    for (int i = 0; i < 10; ++i) WriteLocal(Numbered("line", i), "in line");
    fake_.AddFault(R"({"kind": "rate_limit", "endpoint": "/2/files/upload", "count": 2,
                       "retry_after": 1, "reason": "too_many_write_operations"})");
    fake_.AddFault(R"({"kind": "slow", "endpoint": "/2/files/upload", "delay": 0.3, "count": -1})");
    Launch();
    EXPECT_TRUE(WaitFor([&] {
        for (int i = 0; i < 10; ++i)
            if (!RemoteHas(Numbered("line", i), "in line")) return false;
        return true;
    }, 30000ms)) << ReadFile(kLog);
    std::vector<LoggedRequest> commits = fake_.Requests("/2/files/upload");
    auto contention = std::find_if(commits.begin(), commits.end(), [](const LoggedRequest& r) { return r.status == 429; });
    ASSERT_NE(contention, commits.end());
    const double since = contention->time;
    std::vector<LoggedRequest> after;
    for (const LoggedRequest& r : commits)
        if (r.started > since + kInFlight) after.push_back(r);
    std::sort(after.begin(), after.end(), [](const LoggedRequest& a, const LoggedRequest& b) { return a.started < b.started; });
    // All but those the other threads had on their way by then.
    ASSERT_GE(after.size(), 10u - (kThreads - 2));
    for (size_t i = 1; i < after.size(); ++i)
        EXPECT_GE(after[i].started, after[i - 1].time - 0.005) << "commit " << i << " began before the one before it ended";
    ExpectWaitsKept(Paced(fake_, 0), [](const LoggedRequest& r) { return r.status == 429 ? 1.0 : 0; });
}

// The service fails or cuts off the same request twice: it is sent again
// after a back-off of a second or more each time (one item, so every try is
// of the same thread), nothing else is sent meanwhile, and the item arrives.
TEST_F(ServiceFaults, ServiceFaultsAreBackedOffThenSucceed) {
    Start();
    const struct {
        const char* what;
        const char* endpoint;
        const char* fault;
        bool download;
    } bursts[] = {
        {"500s on commits", "/2/files/upload",
         R"({"kind": "server_error", "endpoint": "/2/files/upload", "status": 500, "count": 2})", false},
        {"503s on downloads", "/2/files/download",
         R"({"kind": "server_error", "endpoint": "/2/files/download", "status": 503, "count": 2})", true},
        {"downloads cut off", "/2/files/download",
         R"({"kind": "drop", "at": "mid_answer", "after_bytes": 1000, "endpoint": "/2/files/download", "count": 2})",
         true},
    };
    int n = 0;
    for (const auto& burst : bursts) {
        SCOPED_TRACE(burst.what);
        const std::string path = Numbered("burst", n++);
        const std::string content(8192, static_cast<char>('a' + n));
        const long long mark = fake_.LogMark();
        const int fault = fake_.AddFault(burst.fault);
        if (burst.download) {
            fake_.PutFile(account_.id, path, content);
        } else {
            WriteLocal(path, content);
            Rescan();
        }
        EXPECT_TRUE(WaitFor([&] { return burst.download ? Local(path) == content : RemoteHas(path, content); }, 30000ms))
            << ReadFile(kLog);
        EXPECT_EQ(fake_.FaultHits(fault), 2);
        const std::vector<LoggedRequest> tries = fake_.Requests(burst.endpoint, mark);
        ASSERT_EQ(tries.size(), 3u);
        for (size_t i = 1; i < tries.size(); ++i)
            EXPECT_GT(tries[i].started - tries[i - 1].time, 0.9) << "a wait before try " << i + 1;
        ExpectWaitsKept(Paced(fake_, mark), [](const LoggedRequest& r) { return r.fault.empty() ? 0 : 1.0; });
        EXPECT_TRUE(WaitFor([] { return NoErrors(); }, 5000ms));
    }
}

// While the changes on the service cannot be listed the daemon does not
// say "Idle": the sides may differ with nothing to show for it. (Found by
// the storm's seed 31676: Idle through a listing's back-off, the service's
// changes not yet in.)
TEST_F(ServiceFaults, NotIdleWhileTheChangesCannotBeListed) {
    Start();
    const char* faults[] = {
        R"({"kind": "server_error", "endpoint": "/2/files/list_folder/continue", "status": 500, "count": 3})",
        R"({"kind": "rate_limit", "endpoint": "/2/files/list_folder/continue", "retry_after": 2, "count": 2})",
    };
    int n = 0;
    for (const char* json : faults) {
        SCOPED_TRACE(json);
        const std::string path = Numbered("listed", n++);
        const int fault = fake_.AddFault(json);
        fake_.PutFile(account_.id, path, "changed there");
        ASSERT_TRUE(WaitFor([&] { return fake_.FaultHits(fault) >= 1; }, 20000ms)) << ReadFile(kLog);
        // The refusal's answer on its way back.
        std::this_thread::sleep_for(300ms);
        // A state counts only if the file was still missing after it was
        // read: one read as the download lands may rightly say "Idle".
        std::vector<std::string> seen;
        while (seen.size() < 300) {
            const std::string state = State();
            if (Local(path) == "changed there") break;
            seen.push_back(state);
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(Local(path), "changed there") << ReadFile(kLog);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "Idle"), 0) << ::testing::PrintToString(seen);
        fake_.ClearFaults();
    }
}

// A download the service refuses leaves nothing behind in the temporary
// folder while the item waits for its next try (the error document it got
// went into the file the content would have).
TEST_F(ServiceFaults, ARefusedDownloadLeavesNoTemporaryFile) {
    Start();
    const long long mark = fake_.LogMark();
    const int fault = fake_.AddFault(
        R"({"kind": "route_error", "endpoint": "/2/files/download", "error": "path/restricted_content", "count": 1})");
    const std::string content(8192, 'r');
    fake_.PutFile(account_.id, "/refused.txt", content);
    ASSERT_TRUE(WaitFor([&] { return fake_.FaultHits(fault) == 1; }, 30000ms)) << ReadFile(kLog);
    std::this_thread::sleep_for(300ms);
    const std::vector<std::string> left = CacheLeft();
    if (fake_.Requests("/2/files/download", mark).size() == 1) {
        EXPECT_TRUE(left.empty()) << left.front();
    }
    EXPECT_TRUE(WaitFor([&] { return Local("/refused.txt") == content; }, 30000ms)) << ReadFile(kLog);
}

// A throttled wait is no reason to outlive a stop.
TEST_F(ServiceFaults, AStopEndsAThrottledWait) {
    Start();
    const int fault = fake_.AddFault(R"({"kind": "rate_limit", "endpoint": "/2/files/upload*",
                                         "count": -1, "retry_after": 120})");
    WriteLocal("/held.txt", "held back");
    Rescan();
    ASSERT_TRUE(WaitFor([&] { return fake_.FaultHits(fault) > 0; })) << ReadFile(kLog);
    std::this_thread::sleep_for(300ms);  // into the wait
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(RunCtl({"stopall"}).status, 0);
    EXPECT_TRUE(WaitFor([&] { return !Running(pid_); }, 10000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(fake_.FaultHits(fault), 1) << "nothing more was sent while it waited";
}

// ---- room on either side -----------------------------------------------------

class FullAccount : public ServiceFaults {
protected:
    FullAccount() { account_options_.allocated = 1000; }
};

// The account has no room for the file: the daemon shows "RemoteNoSpace",
// the upload waits without being tried again and again, a file from
// another device still comes down, and once space is freed the upload
// goes on.
TEST_F(FullAccount, UploadsWaitForRoomWhileDownloadsGoOn) {
    const std::string big(4000, 'b');
    WriteLocal("/big.bin", big);
    Launch();
    ASSERT_TRUE(WaitFor([] { return State() == "RemoteNoSpace"; })) << State() << "\n" << ReadFile(kLog);
    const long long full = fake_.LogMark();

    fake_.PutFile(account_.id, "/from-elsewhere.txt", "still comes down");
    EXPECT_TRUE(WaitFor([] { return Local("/from-elsewhere.txt") == "still comes down"; })) << ReadFile(kLog);
    EXPECT_TRUE(WaitFor([] { return State() == "RemoteNoSpace"; })) << State();
    std::this_thread::sleep_for(2s);
    EXPECT_LE(fake_.CountRequests("/2/files/upload*", full), 2)
        << "one more try when the listing changed, no loop";
    EXPECT_TRUE(fake_.Metadata(account_.id, "/big.bin") == nullptr);

    fake_.SetSpace(account_.id, 1 << 20, 0);
    fake_.PutFile(account_.id, "/second.txt", "a change to the listing");
    EXPECT_TRUE(WaitFor([&] { return RemoteHas("/big.bin", big); })) << ReadFile(kLog);
    EXPECT_TRUE(WaitFor([] { return State() == "Idle"; })) << State();
}

// The sync folder's disk has no room for a file from the service: the
// daemon shows "LocalNoSpec", leaves no part of the file behind (nor in its
// temporary folder), sends no download while there is no room, and brings
// the file down once room is made.
TEST_F(ServiceFaults, AFullDiskHoldsDownloadsAndLeavesNothingHalfWritten) {
    SmallDisk(256 * 1024);
    WriteLocal("/filler.bin", std::string(160 * 1024, 'f'));
    const std::string photo(200 * 1024, 'p');
    fake_.PutFile(account_.id, "/photo.bin", photo);
    Launch();
    ASSERT_TRUE(WaitFor([] { return State() == "LocalNoSpec"; })) << State() << "\n" << ReadFile(kLog);
    EXPECT_FALSE(Exists(kRoot + "/photo.bin"));
    const std::vector<std::string> left = CacheLeft();
    EXPECT_TRUE(left.empty()) << left.front();
    const long long full = fake_.LogMark();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(fake_.CountRequests("/2/files/download", full), 0) << "no download while there is no room";
    EXPECT_EQ(State(), "LocalNoSpec");

    ASSERT_EQ(unlink((kRoot + "/filler.bin").c_str()), 0);
    EXPECT_TRUE(WaitFor([&] { return Local("/photo.bin") == photo; })) << ReadFile(kLog);
    EXPECT_TRUE(WaitFor([] { return State() == "Idle"; })) << State();
}
