// The real dropboxd when alice's login expires while it runs: the access
// token is renewed once with the stored refresh token and what was refused
// is done after all; without a refresh token that works, the status says
// "login expired", the service hears nothing more, and the daemon goes on
// by itself once alice logs in again through the controller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

const std::string kAccess = kConf + "/access_token.json";
const std::string kRefresh = kConf + "/refresh_token.json";
const std::string kDebugLog = kConf + "/debug.log";
const char kLongpoll[] = "/2/files/list_folder/longpoll";
const char kLoginItem[] = "login expired";

double Now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

bool Alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

std::string Stored(const std::string& path) {
    JsonPtr doc = ParseJson(ReadFile(path));
    return doc && json_object_is_type(doc.get(), json_type_string) ? json_object_get_string(doc.get()) : "";
}

std::string Local(const std::string& rel) { return kRoot + rel; }

std::string StatusText() { return RunCtl({"status", kUser, "status"}).out; }

std::vector<std::string> ErrorItems(const std::string& status) {
    JsonPtr doc = ParseJson(status);
    return doc ? skytest::ErrorItems(doc.get()) : std::vector<std::string>{};
}

bool ShowsLoginExpired(const std::string& status) {
    for (const std::string& item : ErrorItems(status))
        if (item == kLoginItem) return true;
    return false;
}

// alice logs in through the controller in each test: no token stored first.
class LoginExpiry : public SyncFixture {
protected:
    LoginExpiry() {
        store_token_ = false;
        settings_ = SettingJson();
    }
    void BeforeEnable() override {
        // The library's diagnostics too, to see that no token is in them.
        WriteAs(kConf + "/debug", "", 0600);
    }
    void TearDown() override {
        RunCtl({"stopall"});
        if (pid_ > 0) WaitFor([&] { return !Alive(pid_); }, 3000ms);
    }

    // As the NAS does it: the authorise step's code given to the controller.
    void LogIn(bool offline) {
        ProcResult r = RunCtl({"login", kUser, fake_.AuthCode(account_.id, offline)});
        ASSERT_EQ(r.status, 0) << r.err;
        tokens_.push_back(Stored(kAccess));
        if (offline) tokens_.push_back(Stored(kRefresh));
    }
    void Start() {
        ASSERT_EQ(RunCtl({"startall"}).status, 0);
        const std::string pid = ReadFile(kConf + "/pid");
        pid_ = pid.empty() ? 0 : static_cast<pid_t>(std::stol(pid));
        ASSERT_TRUE(WaitFor([] { return StatusText().find("\"state\":\"Idle\"") != std::string::npos; }))
            << StatusText() << "\n"
            << ReadFile(kLog);
        // Asleep in its long poll: nothing of the service's is under way.
        ASSERT_TRUE(fake_.AwaitLongpolls(account_.id)) << ReadFile(kLog);
    }

    // No token the test has seen, nor the renewed one, in what the daemon
    // writes or shows.
    void ExpectNoTokenShown() {
        tokens_.push_back(Stored(kAccess));
        const std::string status = StatusText();
        const std::string log = ReadFile(kLog), debug = ReadFile(kDebugLog);
        EXPECT_FALSE(debug.empty()) << "the diagnostics were written";
        for (const std::string& t : tokens_) {
            if (t.empty()) continue;
            EXPECT_EQ(log.find(t), std::string::npos) << "a token in the log";
            EXPECT_EQ(debug.find(t), std::string::npos) << "a token in the diagnostics";
            EXPECT_EQ(status.find(t), std::string::npos) << "a token in the status";
        }
    }

    std::vector<std::string> tokens_;
};

// ---- renewed ---------------------------------------------------------------

// Where the expiry is met first: every request (the account's tokens
// expire), or the requests of one kind only (the fake refuses the tokens
// issued so far there), with work pending of that kind, several transfers
// at once where there are transfers.
struct RenewCase {
    const char* name;
    const char* refused;  // endpoint pattern; "" for every request
    std::function<void(LoginExpiry&)> change;
    std::function<bool(LoginExpiry&)> reached;
};

void PrintTo(const RenewCase& c, std::ostream* os) { *os << c.name; }

class Renewal : public LoginExpiry, public ::testing::WithParamInterface<RenewCase> {};

const int kSeveral = 6;

const RenewCase kRenewCases[] = {
    {"listing", "", [](LoginExpiry& t) { t.fake_.PutFile(t.account_.id, "/there.txt", "from there"); },
     [](LoginExpiry&) { return ReadFile(Local("/there.txt")) == "from there"; }},
    {"uploads", "/2/files/upload*",
     [](LoginExpiry&) {
         for (int i = 0; i < kSeveral; ++i) WriteLocal("/up" + std::to_string(i) + ".txt", "up " + std::to_string(i));
     },
     [](LoginExpiry& t) {
         for (int i = 0; i < kSeveral; ++i)
             if (!t.RemoteHas("/up" + std::to_string(i) + ".txt", "up " + std::to_string(i))) return false;
         return true;
     }},
    {"downloads", "/2/files/download",
     [](LoginExpiry& t) {
         for (int i = 0; i < kSeveral; ++i)
             t.fake_.PutFile(t.account_.id, "/down" + std::to_string(i) + ".txt", "down " + std::to_string(i));
     },
     [](LoginExpiry&) {
         for (int i = 0; i < kSeveral; ++i)
             if (ReadFile(Local("/down" + std::to_string(i) + ".txt")) != "down " + std::to_string(i)) return false;
         return true;
     }},
    {"folder", "/2/files/create_folder*", [](LoginExpiry&) { MakeDirAs(Local("/made here"), 0700); },
     [](LoginExpiry& t) {
         for (const FakeEntry& e : t.fake_.Entries(t.account_.id))
             if (e.pathDisplay == "/made here") return e.tag == "folder";
         return false;
     }},
    {"move", "/2/files/move*",
     [](LoginExpiry&) { ASSERT_EQ(rename(Local("/old.txt").c_str(), Local("/renamed.txt").c_str()), 0); },
     [](LoginExpiry& t) { return t.RemoteHas("/renamed.txt", "old") && !t.fake_.Metadata(t.account_.id, "/old.txt"); }},
    {"deletion", "/2/files/delete*", [](LoginExpiry&) { ASSERT_EQ(unlink(Local("/old.txt").c_str()), 0); },
     [](LoginExpiry& t) { return t.fake_.Metadata(t.account_.id, "/old.txt") == nullptr; }},
};

TEST_P(Renewal, OneRefreshAndTheRefusedWorkIsDone) {
    const RenewCase& c = GetParam();
    fake_.PutFile(account_.id, "/old.txt", "old");
    LogIn(true);
    Start();
    ASSERT_TRUE(WaitFor([] { return ReadFile(Local("/old.txt")) == "old"; })) << ReadFile(kLog);
    const std::string before = Stored(kAccess);
    const long long mark = fake_.LogMark();
    if (*c.refused) {
        FaultRule rule;
        rule.kind = "expired_token";
        rule.endpoint = c.refused;
        rule.params = "\"until_refresh\": true";
        ASSERT_GT(fake_.AddFault(rule), 0);
    } else {
        ASSERT_GT(fake_.ExpireTokens(account_.id), 0);
    }
    c.change(*this);
    Rescan();
    EXPECT_TRUE(WaitFor([&] { return c.reached(*this); })) << ReadFile(kLog);

    EXPECT_EQ(fake_.CountRequests("/oauth2/token", mark), 1) << "one renewal, however many requests were refused";
    if (*c.refused) {
        EXPECT_GT(fake_.CountRequests(c.refused, mark), 1) << "the refused request was made again";
    }
    const std::string renewed = Stored(kAccess);
    EXPECT_NE(renewed, before);
    EXPECT_EQ(fake_.TokenState(renewed), "valid") << "the new token is stored";
    struct stat st;
    ASSERT_EQ(lstat(kAccess.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, Uid(kUser));
    EXPECT_EQ(Stored(kRefresh), tokens_.back()) << "the refresh token stays";
    EXPECT_TRUE(ErrorItems(StatusText()).empty()) << StatusText();
    ExpectNoTokenShown();
}

INSTANTIATE_TEST_SUITE_P(Refused, Renewal, ::testing::ValuesIn(kRenewCases),
                         [](const ::testing::TestParamInfo<RenewCase>& info) { return std::string(info.param.name); });

// The service goes on refusing even the renewed token: one renewal, and
// the refused work is not asked again and again meanwhile.
TEST_F(LoginExpiry, ARefusalThatNoRenewalCuresMakesNoStorm) {
    LogIn(true);
    Start();
    const long long mark = fake_.LogMark();
    FaultRule rule;
    rule.kind = "expired_token";
    rule.endpoint = "/2/files/upload*";
    rule.count = -1;
    ASSERT_GT(fake_.AddFault(rule), 0);
    for (int i = 0; i < kSeveral; ++i) WriteLocal("/up" + std::to_string(i) + ".txt", "up");
    Rescan();
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(fake_.CountRequests("/oauth2/token", mark), 1) << ReadFile(kLog);
    // Those refused with the old token, and once more with the new one.
    EXPECT_LE(fake_.CountRequests("/2/files/upload*", mark), 2 * kSeveral) << ReadFile(kLog);
    EXPECT_TRUE(Alive(pid_));
    ExpectNoTokenShown();
}

// ---- expired until a new login ---------------------------------------------------

struct ExpiredCase {
    const char* name;
    bool offline;  // a refresh token stored at login
};

void PrintTo(const ExpiredCase& c, std::ostream* os) { *os << c.name; }

class Expired : public LoginExpiry, public ::testing::WithParamInterface<ExpiredCase> {};

TEST_P(Expired, QuietUntilANewLoginThenSyncGoesOn) {
    const ExpiredCase& c = GetParam();
    LogIn(c.offline);
    Start();
    long long mark = fake_.LogMark();
    // A revoked refresh token takes the access tokens it gave with it.
    if (c.offline) fake_.RevokeToken(Stored(kRefresh));
    fake_.ExpireTokens(account_.id);
    Rescan();
    ASSERT_TRUE(WaitFor([] { return ShowsLoginExpired(StatusText()); })) << StatusText() << "\n" << ReadFile(kLog);
    EXPECT_TRUE(WaitFor([] { return StatusText().find("\"state\":\"Init\"") != std::string::npos; })) << StatusText();
    EXPECT_EQ(fake_.CountRequests("/oauth2/token", mark), c.offline ? 1 : 0);

    // Work comes on both sides and a rescan is asked for: nothing is sent.
    // A long poll that was waiting may end; none begins.
    const double quietFrom = Now();
    mark = fake_.LogMark();
    WriteLocal("/made while expired.txt", "here");
    fake_.PutFile(account_.id, "/there while expired.txt", "there");
    Rescan();
    std::this_thread::sleep_for(3s);
    for (const LoggedRequest& r : fake_.Requests("*", mark))
        EXPECT_TRUE(r.endpoint == kLongpoll && r.started < quietFrom)
            << r.endpoint << " sent while expired, " << r.started - quietFrom << " s in, answered " << r.status << "\n"
            << ReadFile(kLog);
    EXPECT_TRUE(ShowsLoginExpired(StatusText())) << StatusText();
    EXPECT_FALSE(Exists(Local("/there while expired.txt")));

    LogIn(true);
    EXPECT_TRUE(WaitFor([&] {
        return RemoteHas("/made while expired.txt", "here") && ReadFile(Local("/there while expired.txt")) == "there";
    })) << ReadFile(kLog);
    EXPECT_TRUE(WaitFor([] { return ErrorItems(StatusText()).empty(); })) << StatusText();
    EXPECT_TRUE(Alive(pid_));
    EXPECT_EQ(std::stol("0" + ReadFile(kConf + "/pid")), pid_) << "the same daemon, not restarted";
    ExpectNoTokenShown();
}

INSTANTIATE_TEST_SUITE_P(
    Login, Expired, ::testing::Values(ExpiredCase{"NoRefreshToken", false}, ExpiredCase{"RevokedRefreshToken", true}),
    [](const ::testing::TestParamInfo<ExpiredCase>& info) { return std::string(info.param.name); });

}  // namespace
