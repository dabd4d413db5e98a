// The budget service run as its unit runs it: NAS users' connections
// speaking the messages by hand, and stand-ins for daemons that move bytes
// under the real client.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "budget_peers.h"
#include "harness.h"
#include "skyloft_config.h"
#include "sys_result.h"

using namespace skytest;
using namespace sky::budget;

namespace {

const uint64_t kBudgetKib = 1000;
const uint64_t kBudget = kBudgetKib * 1024;

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The administrator's file replaced in one step (null: removed).
void PutBudgetFile(const char* text) {
    if (!text) {
        RemoveBudget();
        return;
    }
    const std::string tmp = std::string(SKYLOFT_BUDGET_CONF) + ".new";
    WriteFile(tmp, text);
    ASSERT_EQ(rename(tmp.c_str(), SKYLOFT_BUDGET_CONF), 0);
}

// A greedy demand in `user`'s name on `fd`.
void Greedy(int fd, const std::string& user) {
    const std::string msg = FormatDemand({Uid(user), {kUnlimited, 0}, {kUnlimited, 0}});
    ASSERT_GT(send(fd, msg.data(), msg.size(), MSG_NOSIGNAL), 0);
}

class BudgetServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKYTEST_REQUIRE_SANDBOX();
        WriteBudget(kBudgetKib, 0);
        service.reset(new BudgetService);
    }
    void TearDown() override {
        if (!service) return;
        EXPECT_EQ(service->Stop(), 0) << service->Log();
    }
    std::unique_ptr<BudgetService> service;
};

// One step of a peer: connect, send a demand (in its own name or another's),
// or leave.
struct Step {
    size_t peer;
    enum { kDemand, kLie, kLeave } what;
    uint64_t want, limit;
};
struct Expect {
    size_t peer;
    uint64_t up;  // 0: the service must have closed the connection
};

const uint64_t U = kUnlimited;

}  // namespace

TEST_F(BudgetServiceTest, PeersGetFairSharesInTheirOwnName) {
    struct Case {
        const char* what;
        std::vector<std::string> users;  // one connection each, in order
        std::vector<Step> steps;
        std::vector<Expect> expect;
    };
    const Case cases[] = {
        {"two greedy daemons", {"alice", "bob"}, {{0, Step::kDemand, U, 0}, {1, Step::kDemand, U, 0}},
         {{0, kBudget / 2}, {1, kBudget / 2}}},
        {"one wants less: the rest goes to the greedy one",
         {"alice", "bob"},
         {{0, Step::kDemand, 100000, 0}, {1, Step::kDemand, U, 0}},
         {{0, 100000}, {1, kBudget - 100000}}},
        {"never above the user's own limit",
         {"alice", "bob", "carol"},
         {{0, Step::kDemand, U, 200000}, {1, Step::kDemand, U, 0}, {2, Step::kDemand, U, 0}},
         {{0, 200000}, {1, (kBudget - 200000) / 2}, {2, (kBudget - 200000) / 2}}},
        {"one that leaves gives its share back",
         {"alice", "bob"},
         {{0, Step::kDemand, U, 0}, {1, Step::kDemand, U, 0}, {1, Step::kLeave, 0, 0}},
         {{0, kBudget}}},
        {"one that speaks in another user's name is refused",
         {"alice", "mallory"},
         {{0, Step::kDemand, U, 0}, {1, Step::kLie, U, 0}},
         {{0, kBudget}, {1, 0}}},
        {"a user's second connection takes the first one's place",
         {"alice", "mallory", "mallory"},
         {{0, Step::kDemand, U, 0}, {1, Step::kDemand, U, 0}, {2, Step::kDemand, U, 0}},
         {{0, kBudget / 2}, {1, 0}, {2, kBudget / 2}}},
        {"an idle daemon is told what it would get",
         {"alice", "bob"},
         {{0, Step::kDemand, U, 0}, {1, Step::kDemand, 0, 0}},
         {{0, kBudget}, {1, kBudget / 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<sky::UniqueFd> fds;
        for (const std::string& user : c.users) {
            fds.emplace_back(ConnectAs(user, SKYLOFT_BUDGET_SOCKET));
            ASSERT_TRUE(fds.back().valid()) << user;
        }
        for (const Step& s : c.steps) {
            if (s.what == Step::kLeave) {
                fds[s.peer].reset();
                continue;
            }
            const std::string liar = s.what == Step::kLie ? "alice" : c.users[s.peer];
            const std::string msg = FormatDemand({Uid(liar), {s.want, s.limit}, {0, 0}});
            // A connection the service has closed already refuses it.
            static_cast<void>(send(fds[s.peer].get(), msg.data(), msg.size(), MSG_NOSIGNAL));
        }
        // Settled, and well before the peers fall silent.
        Sleep(0.4);
        for (const Expect& e : c.expect) {
            Share share;
            bool closed = false;
            const bool got = LatestShare(fds[e.peer].get(), 50, share, &closed);
            if (e.up == 0) {
                EXPECT_TRUE(closed) << "peer " << e.peer << " still connected";
                continue;
            }
            ASSERT_TRUE(got) << "peer " << e.peer;
            EXPECT_EQ(share.up, e.up) << "peer " << e.peer;
            EXPECT_EQ(share.down, 0u) << "no download budget";
        }
    }
    EXPECT_NE(service->Log().find("another user's name"), std::string::npos) << service->Log();
}

// The administrator's file read while daemons run: a new budget, none, and
// a broken file that leaves the last good one in force.
TEST_F(BudgetServiceTest, TheBudgetFileTakesEffectWithinASecond) {
    sky::UniqueFd alice(ConnectAs("alice", SKYLOFT_BUDGET_SOCKET));
    ASSERT_TRUE(alice.valid());
    struct Case {
        const char* what;
        const char* file;  // null: removed
        Share expected;
    };
    const Case cases[] = {
        {"a new budget", "{\"upload_limit\": 300, \"download_limit\": 40}", {300 * 1024, 40 * 1024}},
        {"a broken file keeps it", "{\"upload_limit\": -1}", {300 * 1024, 40 * 1024}},
        {"no file: no budget", nullptr, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutBudgetFile(c.file);
        const double changed = MonoNow();
        Share share;
        // The daemon reports as often as a real one, until the share comes.
        for (;;) {
            Greedy(alice.get(), "alice");
            if (LatestShare(alice.get(), 250, share) && share == c.expected) break;
            ASSERT_LT(MonoNow() - changed, 1.0) << "still " << share.up << " " << share.down;
        }
    }
}

// Weights from the file: alice's three parts against bob's one; a name of
// nobody changes nothing.
TEST_F(BudgetServiceTest, WeightsFromTheFileShareTheBudgetInProportion) {
    PutBudgetFile("{\"upload_limit\": 1000, \"download_limit\": 100, \"weights\": {\"alice\": 3, \"nosuchuser\": 5}}");
    sky::UniqueFd alice(ConnectAs("alice", SKYLOFT_BUDGET_SOCKET)), bob(ConnectAs("bob", SKYLOFT_BUDGET_SOCKET));
    ASSERT_TRUE(alice.valid() && bob.valid());
    Greedy(alice.get(), "alice");
    Greedy(bob.get(), "bob");
    Sleep(0.4);
    Share a, b;
    ASSERT_TRUE(LatestShare(alice.get(), 50, a));
    ASSERT_TRUE(LatestShare(bob.get(), 50, b));
    EXPECT_EQ(a, (Share{750 * 1024, 75 * 1024}));
    EXPECT_EQ(b, (Share{250 * 1024, 25 * 1024}));
}

namespace {

using Daemons = std::vector<std::unique_ptr<BudgetDaemon>>;

// Alice's and bob's, transferring with no limit of their own, settled.
Daemons AliceAndBob() {
    Daemons d;
    d.emplace_back(new BudgetDaemon("alice"));
    d.emplace_back(new BudgetDaemon("bob"));
    Sleep(1.5);
    return d;
}

// Bytes per second that `daemons` moved together between two moments.
double TotalRate(const Daemons& daemons, double t0, double t1) {
    double bytes = 0;
    for (const auto& d : daemons) bytes += d->BytesBetween(t0, t1);
    return bytes / (t1 - t0);
}

}  // namespace

// A daemon that stops answering loses its share to the one that goes on,
// and gets it back once it speaks again.
TEST_F(BudgetServiceTest, ADaemonThatStopsAnsweringLosesItsShare) {
    Daemons d = AliceAndBob();
    const double t0 = MonoNow();
    Sleep(2);
    EXPECT_NEAR(d[0]->BytesBetween(t0, t0 + 2) / 2, kBudget / 2.0, kBudget * 0.05);
    EXPECT_NEAR(d[1]->BytesBetween(t0, t0 + 2) / 2, kBudget / 2.0, kBudget * 0.05);
    d[1]->Pause();
    const double paused = MonoNow();
    Sleep(3.5);
    // Silent for a second, then no longer counted.
    EXPECT_NEAR(d[0]->BytesBetween(paused + 1.5, paused + 3.5) / 2, kBudget, kBudget * 0.05);
    d[1]->Resume();
    const double resumed = MonoNow();
    Sleep(2.5);
    EXPECT_NEAR(d[0]->BytesBetween(resumed + 0.5, resumed + 2.5) / 2, kBudget / 2.0, kBudget * 0.05);
    EXPECT_NEAR(d[1]->BytesBetween(resumed + 0.5, resumed + 2.5) / 2, kBudget / 2.0, kBudget * 0.05);
}

// A restart of the service while two daemons transfer: they keep their
// shares through it, so the total holds, and take up new ones after it.
TEST_F(BudgetServiceTest, ARestartWhileDaemonsTransferKeepsTheBudget) {
    Daemons d = AliceAndBob();
    const double t0 = MonoNow();
    Sleep(1);
    ASSERT_EQ(service->Stop(), 0) << service->Log();
    Sleep(0.5);
    service->Start();
    Sleep(3);
    const double t1 = MonoNow();
    for (double t = t0; t + 1 <= t1; t += 0.25)
        EXPECT_NEAR(TotalRate(d, t, t + 1), kBudget, kBudget * 0.05) << "the second from " << t - t0;
    EXPECT_NEAR(d[0]->BytesBetween(t1 - 1, t1), kBudget / 2.0, kBudget * 0.05);
    EXPECT_NEAR(d[1]->BytesBetween(t1 - 1, t1), kBudget / 2.0, kBudget * 0.05);
}
