// The real dropboxd against a service whose listings are broken or hostile:
// a cursor that is reset after every relisting, an entry the client cannot
// read. The daemon neither lists the account in a loop nor stops listing
// for good, and never takes an unreadable entry for a deletion.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_service.h"
#include "harness.h"
#include "sync_fixture.h"

using namespace skytest;
using namespace std::chrono_literals;

namespace {

class HostileListing : public SyncFixture {
protected:
    HostileListing() { settings_ = SettingJson(); }
    void TearDown() override { RunCtl({"stopall"}); }
    static std::string Local(const std::string& rel) { return ReadFile(kRoot + rel); }
};

// Every continuation answers "reset" and every long poll "changes": each
// relisting is followed by another reset at once. They come further and
// further apart instead of one after another.
TEST_F(HostileListing, ResetAfterResetIsBackedOff) {
    fake_.PutFile(account_.id, "/a.txt", "a");
    Start();
    ASSERT_TRUE(WaitFor([&] { return Local("/a.txt") == "a"; })) << ReadFile(kLog);
    const long long mark = fake_.LogMark();
    fake_.AddFault(R"({"kind": "route_error", "endpoint": "/2/files/list_folder/continue", "error": "reset", "count": -1})");
    fake_.AddFault(R"({"kind": "respond", "endpoint": "/2/files/list_folder/longpoll", "body": "{\"changes\": true}", "count": -1})");
    fake_.PutFile(account_.id, "/b.txt", "b");  // ends the long poll under way
    std::this_thread::sleep_for(10s);
    // At once, then after 2 s, 4 s, 8 s, ...: four at most in ten seconds.
    const int relistings = fake_.CountRequests("/2/files/list_folder", mark);
    EXPECT_GE(relistings, 2) << ReadFile(kLog);
    EXPECT_LE(relistings, 4) << ReadFile(kLog);
    EXPECT_TRUE(Local("/b.txt") == "b") << "a relisting brings what changed";
}

// One entry with an empty path_display, in every listing from now on: the
// rest of the account goes on syncing, the entry is reported, and the file
// already synced there stays (the listing without it is no deletion).
TEST_F(HostileListing, AnUnreadableEntryIsLeftAsItWas) {
    fake_.PutFile(account_.id, "/a.txt", "a");
    fake_.PutFile(account_.id, "/b.txt", "b");
    Start();
    ASSERT_TRUE(WaitFor([&] { return Local("/b.txt") == "b"; })) << ReadFile(kLog);
    fake_.AddFault(R"({"kind": "blank_display", "endpoint": "/2/files/list_folder*", "path": "/b.txt", "count": -1})");
    fake_.ResetCursors(account_.id);  // the next look is a full listing
    fake_.PutFile(account_.id, "/c.txt", "c");
    EXPECT_TRUE(WaitFor([&] { return Local("/c.txt") == "c"; }, 30000ms)) << ReadFile(kLog);
    Settle();
    EXPECT_EQ(Local("/b.txt"), "b");
    EXPECT_TRUE(RemoteHas("/b.txt", "b"));
    EXPECT_EQ(fake_.CountRequests("/2/files/delete*"), 0);
    EXPECT_NE(ReadFile(kLog).find("cannot be read and are left as they were, /b.txt first"), std::string::npos)
        << ReadFile(kLog);
    EXPECT_EQ(ErrorItems(Status().get()), (std::vector<std::string>{"/b.txt"}));

    // Readable again: a full listing takes it as usual and the report goes.
    fake_.ClearFaults();
    fake_.ResetCursors(account_.id);
    fake_.PutFile(account_.id, "/b.txt", "b2");
    EXPECT_TRUE(WaitFor([&] { return Local("/b.txt") == "b2"; }, 30000ms)) << ReadFile(kLog);
    EXPECT_TRUE(WaitFor([&] { return ErrorItems(Status().get()).empty(); }, 5000ms));
}

}  // namespace
