// The guard on mass deletions through the real dropboxd against the fake of
// the service: a pass that would carry more deletions than the guard allows
// holds all of them (shown in the status, one error item, one line in the
// log), deletes and brings back nothing of them, carries everything else,
// and lets exactly them through once the user confirms.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "daemon_child.h"
#include "fake_service.h"
#include "harness.h"
#include "sync_fixture.h"

using namespace skytest;
using namespace std::chrono_literals;

namespace {

// The tests let a synced state form first, then most of them remove many files on one side,
// locally or on the fake service, and look at what the daemon does. HeldNow, HeldItemShown and
// HeldLines read the guard's answer from the status and the log, while RemoteFiles counts what the
// service still has, so a hold is checked from both ends. The removal must come after the first
// sync, because without files known to both sides there is no deletion to hold.
const std::string kHeldLine = "deletions held back";

// Splices the key in before the last closing brace, so the JSON needs at least one member already
// for the comma to be valid: {"a":1} with 3 becomes {"a":1, "delete_guard": 3}. A negative guard
// leaves the key out; 0 is written.
std::string SettingsWith(const SyncSettings& s, long long guard) {
    std::string json = SettingJson(s);
    if (guard >= 0) json.insert(json.rfind('}'), ", \"delete_guard\": " + std::to_string(guard));
    return json;
}

// -1 means that no held_deletions could be read, while 0 means that something is held but nothing
// on this side.
struct Held {
    long long local = -1;
    long long remote = -1;
    std::vector<std::string> sample;
};

Held HeldNow() {
    Held h;
    JsonPtr s = SyncFixture::Status();
    json_object* held = nullptr;
    if (!s || !json_object_object_get_ex(s.get(), "held_deletions", &held)) return h;
    h.local = JsonInt(held, "local");
    h.remote = JsonInt(held, "remote");
    json_object* sample = nullptr;
    if (json_object_object_get_ex(held, "sample", &sample))
        for (size_t i = 0; i < json_object_array_length(sample); ++i)
            h.sample.push_back(json_object_get_string(json_object_array_get_idx(sample, i)));
    return h;
}

// The guard's error item carries the root path, not the path of a held file. An unreadable status
// counts as not shown.
bool HeldItemShown() {
    JsonPtr s = SyncFixture::Status();
    if (!s) return false;
    for (const std::string& item : ErrorItems(s.get()))
        if (item == "/") return true;
    return false;
}

int HeldLines() {
    int n = 0;
    for (const std::string& l : Lines(ReadFile(kLog))) n += l.find(kHeldLine) != std::string::npos;
    return n;
}

class DeletionGuard : public SyncFixture {
protected:
    void TearDown() override { RunCtl({"stopall"}); }

    static void Confirm() {
        ProcResult r = RunCtl({"status", kUser, "confirm-deletions"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("confirm-deletions"), std::string::npos) << r.out;
    }

    // Compares with the lower-case path, so the prefix must be lower case too ("/big/" for /Big).
    // The closing slash keeps out siblings such as /bigger.
    int RemoteFiles(const std::string& below) const {
        int n = 0;
        for (const FakeEntry& e : fake_.Entries(account_.id))
            n += e.tag == "file" && e.pathLower.compare(0, below.size(), below) == 0;
        return n;
    }

    void LocalFiles(const std::string& folder, int n) {
        MakeDirAs(kRoot + folder);
        for (int i = 0; i < n; ++i) WriteLocal(folder + "/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    }
};

TEST_F(DeletionGuard, ContentMovedAwayIsHeldUntilConfirmed) {
    Configure(SyncSettings());
    LocalFiles("/docs", 40);
    WriteLocal("/top.txt", "top");
    Start();
    ASSERT_EQ(RemoteFiles("/"), 41);

    // Everything moved out of the folder at once; the folder itself stays.
    MakeDirAs("/home/alice/elsewhere");
    ASSERT_EQ(rename((kRoot + "/docs").c_str(), "/home/alice/elsewhere/docs"), 0);
    ASSERT_EQ(rename((kRoot + "/top.txt").c_str(), "/home/alice/elsewhere/top.txt"), 0);
    // Taken after the moves, so the download count below covers only what follows the loss.
    const long long mark = fake_.LogMark();
    Settle();
    Held h = HeldNow();
    EXPECT_EQ(h.local, 0);
    // The count is of files, 40 in /docs and 1 beside it, but the sample names a removed folder
    // once instead of listing its files.
    EXPECT_EQ(h.remote, 41) << ReadFile(kLog);
    EXPECT_EQ(h.sample, (std::vector<std::string>{"/docs", "/top.txt"}));
    EXPECT_TRUE(HeldItemShown());
    EXPECT_EQ(State(), "Idle");
    EXPECT_EQ(RemoteFiles("/"), 41);
    EXPECT_EQ(fake_.CountRequests("/2/files/download", mark), 0) << "nothing held is brought back";

    // Everything else goes on; another look holds the same and says so once.
    WriteLocal("/new.txt", "new");
    Settle();
    EXPECT_TRUE(RemoteHas("/new.txt", "new"));
    EXPECT_EQ(HeldNow().remote, 41);
    EXPECT_EQ(HeldLines(), 1) << ReadFile(kLog);

    Confirm();
    ASSERT_TRUE(WaitFor([&] { return RemoteFiles("/") == 1; })) << ReadFile(kLog);
    Settle();
    // -1 rather than 0: the whole object must be gone from the status.
    EXPECT_EQ(HeldNow().remote, -1) << "no held_deletions once carried";
    EXPECT_FALSE(HeldItemShown());
    EXPECT_TRUE(RemoteHas("/new.txt", "new"));
    EXPECT_FALSE(Exists("/home/alice/.skyloft-dropbox/confirmed_deletions"));
}

TEST_F(DeletionGuard, ServiceDeletionHeldThroughACrash) {
    Configure(SyncSettings());
    fake_.Populate(account_.id, "/Many", 2000);
    Start();
    ASSERT_TRUE(WaitFor([] { return Exists(kRoot + "/Many/f001999"); }, 60000ms)) << ReadFile(kLog);
    // The last name being there does not prove that the other 1999 files have arrived, so the pass
    // is let finish before the deletion.
    Settle();

    // Another device deletes them all.
    fake_.DeleteEntry(account_.id, "/Many");
    ASSERT_TRUE(WaitFor([] { return HeldNow().local == 2000; })) << ReadFile(kLog);
    EXPECT_EQ(HeldNow().remote, 0);
    EXPECT_TRUE(Exists(kRoot + "/Many/f000000"));

    // Killed while they are held, and started again: still held.
    ASSERT_EQ(kill(pid_, SIGKILL), 0);
    // Signal 0 only probes: it fails once the old process is gone, and only then may the next one
    // start.
    ASSERT_TRUE(WaitFor([&] { return kill(pid_, 0) != 0; }, 5000ms));
    Start();
    Settle();
    EXPECT_EQ(HeldNow().local, 2000) << ReadFile(kLog);
    EXPECT_TRUE(HeldItemShown());
    EXPECT_TRUE(Exists(kRoot + "/Many/f000000"));
    EXPECT_TRUE(Exists(kRoot + "/Many/f001999"));
    EXPECT_EQ(fake_.Metadata(account_.id, "/Many"), nullptr) << "nothing held is brought back";
}

TEST_F(DeletionGuard, ExcludedFilesAreNeitherDeletedNorCounted) {
    Configure(SyncSettings());
    LocalFiles("/Big", 40);
    LocalFiles("/small", 8);
    Start();
    ASSERT_EQ(RemoteFiles("/"), 48);

    // Big is excluded now, and its local copy removed to make room.
    SyncSettings s;
    s.paths = {"/Big"};
    Configure(s);
    // The exclusion must be in force before the files go, or the 40 removals would look like
    // ordinary deletions.
    ASSERT_TRUE(WaitFor([] { return CountLines("settings read again") > 0; })) << ReadFile(kLog);
    skytest::Run({"/bin/rm", "-rf", kRoot + "/Big"});
    // Three of 8 leave the 5 expected below; with Big counted, the pass would carry 43.
    for (int i = 0; i < 3; ++i) unlink((kRoot + "/small/f" + std::to_string(i) + ".txt").c_str());
    Settle();
    EXPECT_EQ(HeldNow().remote, -1) << ReadFile(kLog);
    EXPECT_EQ(RemoteFiles("/big/"), 40);
    EXPECT_EQ(RemoteFiles("/small/"), 5);
}

TEST_F(DeletionGuard, FirstSyncAgainstAFullAccountDeletesNothing) {
    Configure(SyncSettings());
    fake_.Populate(account_.id, "/theirs", 300);
    LocalFiles("/mine", 30);
    Start();
    ASSERT_TRUE(WaitFor([] { return Exists(kRoot + "/theirs/f000299"); }, 60000ms)) << ReadFile(kLog);
    Settle();
    EXPECT_EQ(RemoteFiles("/"), 330);
    EXPECT_EQ(HeldNow().local, -1);
    // Counted without a mark, so over the whole run.
    EXPECT_EQ(fake_.CountRequests("/2/files/delete*"), 0);
}

TEST_F(DeletionGuard, SettingNamesTheNumber) {
    // Written before the start, so the limit of 3 already applies when 4 files go, one too many.
    WriteAs(kConf + "/setting.json", SettingsWith(SyncSettings(), 3));
    LocalFiles("/d", 4);
    Start();
    for (int i = 0; i < 4; ++i) unlink((kRoot + "/d/f" + std::to_string(i) + ".txt").c_str());
    Settle();
    EXPECT_EQ(HeldNow().remote, 4);
    EXPECT_EQ(RemoteFiles("/d/"), 4);

    // 0 turns the guard off: the settings read again carry them.
    WriteAs(kConf + "/setting.json", SettingsWith(SyncSettings(), 0));
    ASSERT_TRUE(WaitFor([&] { return RemoteFiles("/d/") == 0; })) << ReadFile(kLog);
    Settle();
    EXPECT_EQ(HeldNow().remote, -1);
}

}  // namespace
