// The real dropboxd synchronising alice's folder with her account at the
// fake of the service, started and stopped by the controller as the NAS
// does it (by hand where a test must see its exit status or timing).
//
// Local changes are usually brought to the daemon with the "rescan"
// action rather than by waiting for the watch's quiet time; one test waits
// for the watch itself. Files are given an mtime a minute back, as a file
// that is no longer being written has.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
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

using Settings = SyncSettings;

// Wall-clock seconds, not the steady clock, because the rate test subtracts a start time logged by
// the fake service from it.
double Now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// Each test writes alice's settings itself.
class Sync : public SyncFixture {
protected:
    void TearDown() override {
        RunCtl({"stopall"});
        if (pid_ > 0) WaitFor([&] { return !Running(pid_); }, 3000ms);
    }


    // ---- the folder, as alice changes it
    static std::string Local(const std::string& rel) { return kRoot + rel; }
    static void Age(const std::string& rel) { AgeFile(Local(rel)); }
    static void AgeFile(const std::string& path) { skytest::Age(path); }
    static void MkdirLocal(const std::string& rel) { MakeDirAs(Local(rel)); }
    static bool LocalExists(const std::string& rel) { return Exists(Local(rel)); }
    // A rename keeps the file's mtime, so a moved file that was aged stays aged and needs no new
    // Age. The assertion leaves this helper alone, not the test that called it.
    static void MoveLocal(const std::string& from, const std::string& to) {
        ASSERT_EQ(rename(Local(from).c_str(), Local(to).c_str()), 0) << from;
    }

    // ---- the account, as another device changes it
    bool RemoteHasFolder(const std::string& path) const {
        for (const FakeEntry& e : fake_.Entries(account_.id))
            if (e.pathDisplay == path) return e.tag == "folder";
        return false;
    }
    // Also true for a path that was never there, which is how the tests show that something was
    // not uploaded.
    bool RemoteGone(const std::string& path) const { return fake_.Metadata(account_.id, path) == nullptr; }

    // ---- the daemon
    void StopDaemon() {
        ASSERT_EQ(RunCtl({"stopall"}).status, 0);
        ASSERT_TRUE(WaitFor([&] { return !Running(pid_); }, 3000ms));
    }
    static long long Pending(const std::string& which) {
        JsonPtr s = Status();
        return s ? JsonInt(s.get(), "pending." + which) : -1;
    }
};

// ---- changes on either side ------------------------------------------------------

TEST_F(Sync, LocalCreateModifyRenameAndDeleteReachTheService) {
    Configure(Settings());
    Start();
    MkdirLocal("/docs");
    MkdirLocal("/docs/deep");
    WriteLocal("/docs/a.txt", "alpha");
    WriteLocal("/docs/deep/b.txt", "bravo");
    WriteLocal("/top.txt", "top");
    Settle();
    EXPECT_TRUE(RemoteHas("/docs/a.txt", "alpha"));
    EXPECT_TRUE(RemoteHas("/docs/deep/b.txt", "bravo"));
    EXPECT_TRUE(RemoteHas("/top.txt", "top"));
    EXPECT_TRUE(RemoteHasFolder("/docs/deep"));

    // The steps build on each other and must keep their order: the file renamed in the second is
    // deleted in the fourth, and the folder renamed in the third is removed in the fifth.
    const struct {
        const char* what;
        std::function<void()> change;
        std::function<bool()> reached;
    } steps[] = {
        {"modify", [] { WriteLocal("/docs/a.txt", "alpha, second version"); },
         [&] { return RemoteHas("/docs/a.txt", "alpha, second version"); }},
        {"rename a file", [] { MoveLocal("/top.txt", "/renamed.txt"); },
         [&] { return RemoteHas("/renamed.txt", "top") && RemoteGone("/top.txt"); }},
        {"rename a folder", [] { MoveLocal("/docs/deep", "/docs/shallow"); },
         [&] { return RemoteHas("/docs/shallow/b.txt", "bravo") && RemoteGone("/docs/deep"); }},
        {"delete a file", [] { unlink(Local("/renamed.txt").c_str()); }, [&] { return RemoteGone("/renamed.txt"); }},
        {"delete a folder",
         [] {
             skytest::Run({"/bin/rm", "-rf", Local("/docs/shallow")});
         },
         [&] { return RemoteGone("/docs/shallow") && RemoteHas("/docs/a.txt", "alpha, second version"); }},
    };
    for (const auto& step : steps) {
        // Taken before the change, so that the count below covers this step's requests and no
        // earlier ones.
        const long long mark = fake_.LogMark();
        step.change();
        Settle();
        EXPECT_TRUE(WaitFor(step.reached, 5000ms)) << step.what << "\n" << ReadFile(kLog);
        // The service also reports the daemon's own changes back to it. Those have to be
        // recognised as already here and not fetched again.
        EXPECT_EQ(fake_.CountRequests("/2/files/download", mark), 0) << step.what << ": nothing comes back down";
    }
    // Looks through the log of the whole run, after uploads, moves and deletions have each had a
    // chance to write to it.
    EXPECT_EQ(ReadFile(kLog).find(account_.accessToken), std::string::npos) << "never a token in the log";
}

TEST_F(Sync, RemoteCreateModifyRenameAndDeleteReachTheFolder) {
    // Started before the daemon, so that the bin is ready by the time the first deletion arrives.
    RecycleBin recycle;
    Configure(Settings());
    fake_.MakeFolder(account_.id, "/Photos");
    fake_.PutFile(account_.id, "/Photos/one.jpg", "first picture");
    Start();
    ASSERT_TRUE(WaitFor([] { return ReadFile(Local("/Photos/one.jpg")) == "first picture"; })) << ReadFile(kLog);

    // Each change as another device makes it; the daemon hears of it through
    // its long poll, without a rescan.
    const struct {
        const char* what;
        std::function<void()> change;
        std::function<bool()> reached;
    } steps[] = {
        {"create", [&] { fake_.PutFile(account_.id, "/Photos/two.jpg", "second picture"); },
         [] { return ReadFile(Local("/Photos/two.jpg")) == "second picture"; }},
        {"create a folder", [&] { fake_.MakeFolder(account_.id, "/Photos/2024"); },
         [] {
             struct stat st;
             return lstat(Local("/Photos/2024").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
         }},
        {"modify", [&] { fake_.PutFile(account_.id, "/Photos/one.jpg", "first picture, edited"); },
         [] { return ReadFile(Local("/Photos/one.jpg")) == "first picture, edited"; }},
        {"rename", [&] { fake_.MoveEntry(account_.id, "/Photos/two.jpg", "/Photos/2024/two.jpg"); },
         [] { return ReadFile(Local("/Photos/2024/two.jpg")) == "second picture" && !LocalExists("/Photos/two.jpg"); }},
        {"delete", [&] { fake_.DeleteEntry(account_.id, "/Photos/one.jpg"); },
         [] { return !LocalExists("/Photos/one.jpg"); }},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_TRUE(WaitFor(step.reached, 10000ms)) << step.what << "\n" << ReadFile(kLog);
    }
    // The list is compared as a whole, so this also shows that the edit and the rename before it
    // sent nothing to the bin.
    EXPECT_EQ(recycle.Requests(), (std::vector<std::string>{"1" + Local("/Photos/one.jpg")}))
        << "a deletion goes through the share's recycle bin";
    EXPECT_EQ(recycle.Taken("one.jpg"), "first picture, edited");
    struct stat st;
    ASSERT_EQ(lstat(Local("/Photos/2024/two.jpg").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, Uid(kUser)) << "files are the user's";
    // Looks for regular files alone; the cache folder itself may stay.
    EXPECT_EQ(Lines(skytest::Run({"/usr/bin/find", Local("/.dropbox.cache"), "-type", "f"}).out).size(), 0u)
        << "no temporary download is left behind";
}

// A file deleted by another device that the share's recycle bin does not
// take stays where it is, whatever the bin's answer (or none at all): an
// error item while it is there, never recorded as gone (it would go up
// again), and moved into the bin once the bin takes it.
TEST_F(Sync, AFileTheRecycleBinDoesNotTakeStaysAndIsTriedAgain) {
    Configure(Settings());
    const struct {
        const char* mode;
        const char* path;
    } cases[] = {
        {"reply:1", "/refused.txt"},
        {"reply:17", "/bin full.txt"},
        {"hangup", "/hung up.txt"},
    };
    for (const auto& c : cases) fake_.PutFile(account_.id, c.path, c.mode);
    Start();
    for (const auto& c : cases)
        ASSERT_TRUE(WaitFor([&] { return ReadFile(Local(c.path)) == c.mode; })) << ReadFile(kLog);
    Settle();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        RecycleBin bin(c.mode);
        fake_.DeleteEntry(account_.id, c.path);
        EXPECT_TRUE(WaitFor([&] {
            const std::vector<std::string> items = ErrorItems(Status().get());
            return std::find(items.begin(), items.end(), c.path) != items.end();
        })) << ReadFile(kLog);
        EXPECT_EQ(ReadFile(Local(c.path)), c.mode);
    }
    Settle();
    for (const auto& c : cases) {
        EXPECT_EQ(ReadFile(Local(c.path)), c.mode);
        EXPECT_TRUE(RemoteGone(c.path)) << c.path << " was recorded as gone and went up again";
    }
    // Each waits on its own clock by now; a fresh look tries them at once.
    RecycleBin bin;
    Rescan();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_TRUE(WaitFor([&] { return !LocalExists(c.path); })) << ReadFile(kLog);
        EXPECT_EQ(bin.Taken(c.path + 1), c.mode) << "nothing is lost";
        EXPECT_TRUE(RemoteGone(c.path));
    }
    EXPECT_TRUE(WaitFor([] { return ErrorItems(Status().get()).empty(); })) << ReadFile(kLog);
}

TEST_F(Sync, RemoteFolderRenameIsOneLocalRenameAndLocalOneIsOneMove) {
    Configure(Settings());
    fake_.MakeFolder(account_.id, "/album");
    for (int i = 0; i < 25; ++i)
        fake_.PutFile(account_.id, "/album/p" + std::to_string(i) + ".jpg", "pic " + std::to_string(i));
    Start();
    ASSERT_TRUE(WaitFor([] { return ReadFile(Local("/album/p24.jpg")) == "pic 24"; })) << ReadFile(kLog);
    // Waiting for p24.jpg shows that one file has landed, not that the daemon is done. The inode
    // and the request log should be taken from a quiet state.
    Settle();
    struct stat before;
    ASSERT_EQ(lstat(Local("/album").c_str(), &before), 0);

    long long mark = fake_.LogMark();
    fake_.MoveEntry(account_.id, "/album", "/album 2023");
    ASSERT_TRUE(WaitFor([] { return LocalExists("/album 2023/p0.jpg") && !LocalExists("/album"); })) << ReadFile(kLog);
    struct stat after;
    ASSERT_EQ(lstat(Local("/album 2023").c_str(), &after), 0);
    // A folder made anew would have another inode number, even with the same name and files. The
    // download count after it shows that the 25 files were not fetched again either.
    EXPECT_EQ(after.st_ino, before.st_ino) << "renamed, not made anew";
    EXPECT_EQ(fake_.CountRequests("/2/files/download", mark), 0);

    // The first rename has to be finished on both sides before the folder is renamed again, or the
    // two would run into each other and the counts below would mean little.
    Settle();
    // A fresh mark, so that what follows the remote rename is not counted with the local one.
    mark = fake_.LogMark();
    MoveLocal("/album 2023", "/holiday");
    Settle();
    EXPECT_TRUE(WaitFor([&] { return RemoteHas("/holiday/p7.jpg", "pic 7") && RemoteGone("/album 2023"); }, 5000ms));
    // Sending the files one by one would give the same result on the service, so the number of
    // requests is what tells the two apart.
    EXPECT_EQ(fake_.CountRequests("/2/files/move_v2", mark), 1) << "a folder of 25 files is one move";
    EXPECT_EQ(fake_.CountRequests("/2/files/upload*", mark), 0);
    EXPECT_EQ(fake_.CountRequests("/2/files/delete*", mark), 0);
}

TEST_F(Sync, WatchBringsALocalChangeOnceItIsNoLongerBeingWritten) {
    Configure(Settings());
    Start();
    MkdirLocal("/new folder");
    // WriteAs leaves the mtime at the present moment, unlike the other tests' aged files, and that
    // is the point here.
    WriteAs(Local("/new folder/note.txt"), "written now", 0644);
    // Even a full look leaves a file alone that changed a moment ago...
    Settle();
    EXPECT_TRUE(RemoteGone("/new folder/note.txt"));
    // The file is held back, not overlooked: it shows as the one pending upload.
    EXPECT_EQ(Pending("upload"), 1);
    // ...until it has been quiet for the watch's quiet time; the folder,
    // watched as it appeared, is looked at again, and the file goes up.
    EXPECT_TRUE(WaitFor([&] { return RemoteHas("/new folder/note.txt", "written now"); }, 30000ms)) << ReadFile(kLog);
    // Written without a rescan into a folder that did not exist when the daemon started, so it can
    // go up on its own if that folder got a watch too.
    WriteAs(Local("/new folder/second.txt"), "also new", 0644);
    EXPECT_TRUE(WaitFor([&] { return RemoteHas("/new folder/second.txt", "also new"); }, 30000ms))
        << "the new folder is watched\n"
        << ReadFile(kLog);
}

TEST_F(Sync, PausedItCarriesNothingUntilResumed) {
    Configure(Settings());
    Start();
    ProcResult r = RunCtl({"status", kUser, "pause"});
    ASSERT_EQ(r.out, "{\"paused\":true}\n");
    WriteLocal("/while-paused.txt", "waits");
    fake_.PutFile(account_.id, "/remote-while-paused.txt", "waits too");
    // A paused daemon still accepts the request; it must not carry anything because of it.
    ASSERT_EQ(RunCtl({"status", kUser, "rescan"}).status, 0);
    // There is no event to wait for when nothing should happen, so this gives a wrong transfer
    // time to show itself before the checks.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(RemoteGone("/while-paused.txt"));
    EXPECT_FALSE(LocalExists("/remote-while-paused.txt"));
    JsonPtr status = Status();
    ASSERT_TRUE(status);
    json_object* paused = nullptr;
    // The object handed out still belongs to status and is valid just as long as status is.
    ASSERT_TRUE(json_object_object_get_ex(status.get(), "paused", &paused));
    EXPECT_TRUE(json_object_get_boolean(paused));

    r = RunCtl({"status", kUser, "resume"});
    ASSERT_EQ(r.out, "{\"paused\":false}\n");
    // Nothing is changed again after resuming, so both files cross because the changes made during
    // the pause were remembered or found.
    EXPECT_TRUE(WaitFor([&] {
        return RemoteHas("/while-paused.txt", "waits") && ReadFile(Local("/remote-while-paused.txt")) == "waits too";
    })) << ReadFile(kLog);
}

// The service keeps the case of a folder it has; a file put into that
// folder under another case of its name lands in it.
TEST_F(Sync, AFolderNamedInAnotherCaseOnEachSideIsOneFolder) {
    Configure(Settings());
    fake_.MakeFolder(account_.id, "/Docs");
    // Both folders exist before the first start, so the very first comparison of the two sides has
    // to pair "/docs" with "/Docs".
    MkdirLocal("/docs");
    Start();
    Settle();
    WriteLocal("/docs/a.txt", "into the folder");
    Settle();
    // The file is looked for under the service's spelling, although it was written under the local
    // one.
    EXPECT_TRUE(WaitFor([&] { return RemoteHas("/Docs/a.txt", "into the folder"); }, 5000ms));
    EXPECT_EQ(CountLines("Upload of /docs/a.txt on the service failed: Path not match"), 0) << ReadFile(kLog);
    // The local disk tells the two spellings apart, so a "/Docs" made for the remote folder would
    // stand beside "/docs" as a second one.
    EXPECT_FALSE(LocalExists("/Docs")) << "no second folder here";
    JsonPtr status = Status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(ErrorItems(status.get()).empty());
}

// ---- conflicts ----------------------------------------------------------------

TEST_F(Sync, BothChangedKeepsBothVersionsOnBothSides) {
    Configure(Settings());
    fake_.PutFile(account_.id, "/report.txt", "base");
    Start();
    ASSERT_TRUE(WaitFor([] { return ReadFile(Local("/report.txt")) == "base"; }));
    // Both sides must first agree on "base". Without that agreed version there would be nothing to
    // show that each side had changed it.
    Settle();
    // With the daemon stopped, neither edit can be carried across before the other is made, so it
    // meets both at once on its next start.
    StopDaemon();
    WriteLocal("/report.txt", "edited here");
    fake_.PutFile(account_.id, "/report.txt", "edited on the phone");
    Start();
    Settle();
    EXPECT_TRUE(WaitFor(
        [&] {
            // The service's version keeps the name and the local one moves aside, with the number
            // put before the extension: "report.txt" becomes "report(1).txt". Both sides must end
            // with the same two files.
            return ReadFile(Local("/report.txt")) == "edited on the phone" &&
                   ReadFile(Local("/report(1).txt")) == "edited here" &&
                   RemoteHas("/report.txt", "edited on the phone") && RemoteHas("/report(1).txt", "edited here");
        },
        10000ms))
        << ReadFile(kLog);
}

// ---- failures ----------------------------------------------------------------

TEST_F(Sync, AFailingItemIsReportedWhileTheRestGoesOn) {
    Configure(Settings());
    Start();
    WriteFile(Local("/locked.txt"), "not alice's to read", 0600);  // root's: the daemon cannot open it
    // A file just written would be left alone as still being written, and its failure to open
    // would not come up.
    Age("/locked.txt");
    WriteLocal("/fine.txt", "fine");
    Settle();
    EXPECT_TRUE(WaitFor([&] { return RemoteHas("/fine.txt", "fine"); }, 5000ms));
    // Reported once it has failed three times.
    Settle();
    // The third look since the file appeared, which gives it the third failure that puts it on the
    // list.
    Settle();
    JsonPtr status = Status();
    ASSERT_TRUE(status);
    // The list is compared whole, so fine.txt must not be on it.
    EXPECT_EQ(ErrorItems(status.get()), (std::vector<std::string>{"/locked.txt"}));
    EXPECT_TRUE(RemoteGone("/locked.txt"));

    // Changes the owner and leaves content and mtime alone, so the next look has to try the file
    // again although it seems unchanged.
    chown(Local("/locked.txt").c_str(), Uid(kUser), Gid(kUser));
    Settle();
    EXPECT_TRUE(WaitFor([&] { return RemoteHas("/locked.txt", "not alice's to read"); }, 5000ms)) << ReadFile(kLog);
    status = Status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(ErrorItems(status.get()).empty()) << "a success clears the item's errors";
}

TEST_F(Sync, AServiceFaultIsTriedAgainAfterABackOff) {
    Configure(Settings());
    Start();
    // The first two uploads get a 503 and the third goes through, which is where the three tries
    // counted below come from.
    fake_.AddFault(
        R"({"kind": "server_error", "endpoint": "/2/files/upload", "status": 503, "count": 2})");
    const long long mark = fake_.LogMark();
    WriteLocal("/retried.txt", "in the end");
    // Asks for a look at once, so that the waits seen below are the back-off's and not the watch's
    // quiet time.
    ASSERT_EQ(RunCtl({"status", kUser, "rescan"}).status, 0);
    EXPECT_TRUE(WaitFor([&] { return RemoteHas("/retried.txt", "in the end"); })) << ReadFile(kLog);
    std::vector<LoggedRequest> tries = fake_.Requests("/2/files/upload", mark);
    ASSERT_EQ(tries.size(), 3u);
    // Starts at the second try and measures from the logged time of the one before it. The bound
    // is a minimum, so longer waits pass.
    for (size_t i = 1; i < tries.size(); ++i)
        EXPECT_GT(tries[i].started - tries[i - 1].time, 0.8) << "a wait before try " << i + 1;
}

// The download of a new remote version is under way when the file is
// changed here: the download does not replace it, and the next plan keeps
// both versions.
TEST_F(Sync, AFileChangedWhileItsNewVersionDownloadsIsNeverOverwritten) {
    Configure(Settings());
    fake_.PutFile(account_.id, "/doc.txt", "first");
    Start();
    ASSERT_TRUE(WaitFor([] { return ReadFile(Local("/doc.txt")) == "first"; }));
    Settle();
    // 3 MiB at the fault's rate of 1048576 bytes a second takes about three seconds, which leaves
    // time for the edit below.
    const std::string remote(3 * 1024 * 1024, 'r');
    fake_.AddFault(R"({"kind": "slow", "endpoint": "/2/files/download", "rate": 1048576, "count": -1})");
    fake_.PutFile(account_.id, "/doc.txt", remote);
    // The edit must fall inside the transfer. Made earlier, it would be an ordinary conflict found
    // while planning, as in the test above.
    ASSERT_TRUE(WaitFor([] { return State() == "Download"; }, 10000ms)) << State() << ReadFile(kLog);
    WriteLocal("/doc.txt", "edited here meanwhile");
    EXPECT_TRUE(WaitFor([&] {
        // The new remote version still arrives under the old name, and the local edit is kept
        // beside it and uploaded too.
        return ReadFile(Local("/doc(1).txt")) == "edited here meanwhile" && ReadFile(Local("/doc.txt")) == remote &&
               RemoteHas("/doc(1).txt", "edited here meanwhile");
    })) << ReadFile(kLog);
}

// The upload of a new local version is under way when another device
// changes the file: the commit names the revision it replaces, so it is
// refused, and the next plan keeps both versions.
TEST_F(Sync, AFileChangedOnTheServiceWhileItUploadsIsNeverOverwritten) {
    Settings s;
    // With two seconds' worth of burst, as described at the rate test below, 512 KiB may go at
    // once and the other 512 KiB of the 1 MiB file take two seconds more.
    s.upload_limit = 256;  // KiB/s: the upload takes a few seconds
    Configure(s);
    fake_.PutFile(account_.id, "/notes.txt", "first");
    Start();
    ASSERT_TRUE(WaitFor([] { return ReadFile(Local("/notes.txt")) == "first"; }));
    Settle();
    const std::string local(1024 * 1024, 'l');
    WriteLocal("/notes.txt", local);
    ASSERT_EQ(RunCtl({"status", kUser, "rescan"}).status, 0);
    ASSERT_TRUE(WaitFor([] { return State() == "Upload"; }, 10000ms)) << State() << ReadFile(kLog);
    // Gives the file a new revision while the upload, based on the older one, is still on its way.
    fake_.PutFile(account_.id, "/notes.txt", "edited on the phone");
    // The same outcome as for the download: the service's version keeps the name, and the refused
    // upload's content lives on as "notes(1).txt" on both sides. The longer limit allows for
    // sending 1 MiB again at the reduced rate.
    EXPECT_TRUE(WaitFor(
        [&] {
            return RemoteHas("/notes.txt", "edited on the phone") && RemoteHas("/notes(1).txt", local) &&
                   ReadFile(Local("/notes.txt")) == "edited on the phone" && ReadFile(Local("/notes(1).txt")) == local;
        },
        30000ms))
        << ReadFile(kLog);
}

// ---- settings -------------------------------------------------------------------

// The settings changed while it runs: setting.json is read again at once.
TEST_F(Sync, DirectionsTurnedOffKeepChangesWhereTheyAre) {
    struct Row {
        const char* name;
        bool upload, download;
        const char* held;  // which side's change waits, and is shown pending
    };
    Configure(Settings());
    Start();
    // One direction is off in each row, and the other stays on to show that the switch does not
    // stop both. Both rows run against the same daemon, which is not restarted.
    for (const Row& row : {Row{"upload-off", false, true, "upload"}, Row{"download-off", true, false, "download"}}) {
        Settings s;
        s.upload = row.upload;
        s.download = row.download;
        // Counted before the settings are written. The log may already hold such lines from the
        // row before, so it takes one more to show that these settings are in force.
        const int before = CountLines("settings read again");
        Configure(s);
        ASSERT_TRUE(WaitFor([&] { return CountLines("settings read again") > before; })) << ReadFile(kLog);
        // The row's name goes into the file names, so that a file held back by the first row is
        // not confused with one of the second.
        const std::string local = "/" + std::string(row.name) + "-local.txt";
        const std::string remote = "/" + std::string(row.name) + "-remote.txt";
        WriteLocal(local, "made here");
        fake_.PutFile(account_.id, remote, "made there");
        Settle();
        // Checks both outcomes at once: the file must have crossed if the direction is on, and
        // must not have if it is off.
        EXPECT_EQ(RemoteHas(local, "made here"), row.upload) << row.name;
        EXPECT_EQ(ReadFile(Local(remote)) == "made there", row.download) << row.name;
        // Exactly one item waits: the first row's held upload, or the second row's held download.
        EXPECT_EQ(Pending(row.held), 1) << row.name << ": held back, and shown";
    }
    // Both on again: what was held goes across.
    Configure(Settings());
    EXPECT_TRUE(WaitFor([&] {
        // The first file could already go up during the second row, where uploads were on again;
        // the second had to wait for this change of settings.
        return RemoteHas("/upload-off-local.txt", "made here") && LocalExists("/download-off-remote.txt");
    })) << ReadFile(kLog);
}

TEST_F(Sync, DeletionsNotCarriedLeaveTheOtherCopy) {
    Settings s;
    s.delete_remote = false;
    s.delete_local = false;
    Configure(s);
    fake_.PutFile(account_.id, "/there.txt", "remote copy");
    Start();
    WriteLocal("/here.txt", "local copy");
    Settle();
    // Both files must be known on both sides before either is deleted. A file that was never
    // agreed on would look new, not deleted.
    ASSERT_TRUE(WaitFor([&] { return RemoteHas("/here.txt", "local copy") && LocalExists("/there.txt"); }));

    unlink(Local("/here.txt").c_str());
    fake_.DeleteEntry(account_.id, "/there.txt");
    Settle();
    // The second look plans from the one-sided state the first one left, which is where a file
    // would be brought back or uploaded again by mistake.
    Settle();
    EXPECT_TRUE(RemoteHas("/here.txt", "local copy")) << "the service keeps its copy";
    EXPECT_FALSE(LocalExists("/here.txt")) << "and it is not brought back";
    EXPECT_EQ(ReadFile(Local("/there.txt")), "remote copy") << "the folder keeps its copy";
    EXPECT_TRUE(RemoteGone("/there.txt")) << "and it is not uploaded again";
}

TEST_F(Sync, ExclusionsAndTheSizeLimitKeepFilesOutBothWays) {
    // One rule of each kind, met from both sides. Case is ignored: "tmp" also keeps out
    // remote.TMP, and "/Private" the service's "/private". The limit of 1000 lies between the
    // small files and the 2000-byte ones.
    Settings s;
    s.extensions = {"tmp"};
    s.paths = {"/Private"};
    s.size_limit = 1000;
    Configure(s);
    fake_.PutFile(account_.id, "/remote.TMP", "excluded by extension");
    fake_.MakeFolder(account_.id, "/private");
    fake_.PutFile(account_.id, "/private/secret.txt", "excluded by path");
    fake_.PutFile(account_.id, "/remote-big.bin", std::string(2000, 'r'));
    fake_.PutFile(account_.id, "/remote-small.txt", "small");
    Start();
    WriteLocal("/local.tmp", "excluded by extension");
    MkdirLocal("/Private");
    WriteLocal("/Private/mine.txt", "excluded by path");
    WriteLocal("/local-big.bin", std::string(2000, 'l'));
    WriteLocal("/local-small.txt", "small here");
    // Nothing in these settings names this file; it is kept out by a rule that is there whatever
    // the user has set.
    WriteLocal("/thumbs.db", "fixed rule");
    Settle();
    // The small file's arrival shows that the folder was gone through and uploads work, so the
    // absences checked next mean something.
    EXPECT_TRUE(WaitFor([&] { return RemoteHas("/local-small.txt", "small here"); }, 5000ms));
    EXPECT_EQ(ReadFile(Local("/remote-small.txt")), "small");
    for (const char* p : {"/local.tmp", "/Private/mine.txt", "/local-big.bin", "/thumbs.db"})
        EXPECT_TRUE(RemoteGone(p)) << p << " is not uploaded";
    for (const char* p : {"/remote.TMP", "/private/secret.txt", "/remote-big.bin"})
        EXPECT_FALSE(LocalExists(p)) << p << " is not downloaded";
    // Excluded is never deleted either, on either side.
    EXPECT_TRUE(LocalExists("/local-big.bin"));
    // A file that is on one side and missing on the other could be taken for a deletion. Being
    // excluded has to come before that conclusion.
    EXPECT_FALSE(RemoteGone("/remote-big.bin"));
}

// A file of S bytes at R bytes/s takes S / R, also after the daemon has been
// idle long enough for a limiter of seconds' burst to have filled it.
TEST_F(Sync, RateLimitsHoldTransfersToTheirRate) {
    const long long kKib = 1024;
    const long long kSize = 6 * 1024 * 1024;
    const double kExpected = static_cast<double>(kSize) / (kKib * 1024);
    Settings s;
    s.upload_limit = kKib;
    s.download_limit = kKib;
    Configure(s);
    Start();
    std::this_thread::sleep_for(2500ms);  // idle: nothing may build up

    WriteLocal("/up.bin", std::string(kSize, 'u'));
    const long long mark = fake_.LogMark();
    ASSERT_EQ(RunCtl({"status", kUser, "rescan"}).status, 0);
    ASSERT_TRUE(WaitFor([&] { return RemoteHas("/up.bin", std::string(kSize, 'u')); }, 30000ms)) << ReadFile(kLog);
    std::vector<LoggedRequest> up = fake_.Requests("/2/files/upload", mark);
    ASSERT_EQ(up.size(), 1u);
    // The content's journey, not the commit that follows it in the same request.
    ASSERT_GT(up[0].received, 0);
    const double upSeconds = up[0].received - up[0].started;
    EXPECT_GT(upSeconds, kExpected * 0.9);
    EXPECT_LT(upSeconds, kExpected * 1.1);

    std::this_thread::sleep_for(2500ms);
    const long long mark2 = fake_.LogMark();
    fake_.PutFile(account_.id, "/down.bin", std::string(kSize, 'd'));
    double landed = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            struct stat st;
            if (lstat(Local("/down.bin").c_str(), &st) != 0) return false;
            landed = Now();
            return true;
        },
        30000ms))
        << ReadFile(kLog);
    std::vector<LoggedRequest> down = fake_.Requests("/2/files/download", mark2);
    ASSERT_EQ(down.size(), 1u);
    const double downSeconds = landed - down[0].started;
    EXPECT_GT(downSeconds, kExpected * 0.9);
    EXPECT_LT(downSeconds, kExpected * 1.1);
}

// ---- restarts, the folder, the process ---------------------------------------------

TEST_F(Sync, RestartWithNothingChangedTransfersNothingAndListsNothingAfresh) {
    Configure(Settings());
    fake_.MakeFolder(account_.id, "/a");
    fake_.PutFile(account_.id, "/a/remote.txt", "from the service");
    Start();
    WriteLocal("/local.txt", "from the folder");
    Settle();
    ASSERT_TRUE(WaitFor([&] { return RemoteHas("/local.txt", "from the folder") && LocalExists("/a/remote.txt"); }));
    StopDaemon();

    // Through its first pass, without a rescan (which lists the account whole).
    const long long mark = fake_.LogMark();
    Start();
    std::vector<std::string> seen;
    for (const LoggedRequest& r : fake_.Requests("*", mark)) seen.push_back(r.endpoint);
    for (const char* none : {"/2/files/list_folder", "/2/files/upload*", "/2/files/download", "/2/files/move_v2",
                             "/2/files/delete*", "/2/files/create_folder*"})
        EXPECT_EQ(fake_.CountRequests(none, mark), 0) << none << " in " << ::testing::PrintToString(seen);
    EXPECT_GE(fake_.CountRequests("/2/files/list_folder/continue", mark), 1) << "the stored cursor is used";
}

TEST_F(Sync, MissingSyncFolderIsNoFolderAndNothingIsDeleted) {
    Configure(Settings());
    fake_.PutFile(account_.id, "/keep.txt", "keep me");
    Start();
    WriteLocal("/mine.txt", "mine");
    Settle();
    ASSERT_TRUE(WaitFor([&] { return RemoteHas("/mine.txt", "mine") && LocalExists("/keep.txt"); }));

    // Quiet: nothing left to do, asleep in its long poll.
    Settle();
    // With the daemon asleep, it has to be the folder's disappearance that wakes it, not a look
    // that was under way anyway.
    ASSERT_TRUE(fake_.AwaitLongpolls(account_.id));
    const long long mark = fake_.LogMark();
    ASSERT_EQ(rename(kRoot.c_str(), (kRoot + ".away").c_str()), 0);
    ASSERT_TRUE(WaitFor([] { return State() == "NoFolder"; }, 3000ms)) << "seen at once\n" << State();
    // A change that would normally be downloaded, to tempt the daemon into making the folder
    // again; it has to wait until the folder is back.
    fake_.PutFile(account_.id, "/while-away.txt", "new remotely");
    // Time for a wrong deletion or a new folder to show. Read as deletions, the missing files
    // would be removed from the account.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(State(), "NoFolder");
    EXPECT_FALSE(Exists(kRoot)) << "a missing folder is not made again";
    EXPECT_EQ(fake_.CountRequests("/2/files/delete*", mark), 0);
    EXPECT_TRUE(RemoteHas("/mine.txt", "mine"));
    EXPECT_TRUE(RemoteHas("/keep.txt", "keep me"));

    // An empty folder in its place, as a mount point without its disk.
    MakeDirAs(kRoot, 0700);
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(State(), "NoFolder") << "an empty folder in its place is not taken for it";
    EXPECT_EQ(fake_.CountRequests("/2/files/delete*", mark), 0);
    EXPECT_TRUE(RemoteHas("/mine.txt", "mine"));

    // rmdir fails on a folder with anything in it, so this also shows that the daemon put nothing
    // into the empty one.
    ASSERT_EQ(rmdir(kRoot.c_str()), 0);
    // The original folder returns with its files and their times, so it can be recognised as the
    // one that was agreed on.
    ASSERT_EQ(rename((kRoot + ".away").c_str(), kRoot.c_str()), 0);
    EXPECT_TRUE(WaitFor([] { return ReadFile(Local("/while-away.txt")) == "new remotely"; })) << ReadFile(kLog);
    EXPECT_EQ(fake_.CountRequests("/2/files/delete*", mark), 0);
    EXPECT_EQ(fake_.CountRequests("/2/files/upload*", mark), 0) << "nothing of the folder was taken for new";
}

// The settings name another folder: what was agreed for the old one is not
// held against it, so nothing is deleted on the service for being missing
// there; the two are merged.
TEST_F(Sync, AnotherSyncFolderIsMergedNotReadAsDeletions) {
    Configure(Settings());
    Start();
    WriteLocal("/old.txt", "in the old folder");
    Settle();
    ASSERT_TRUE(WaitFor([&] { return RemoteHas("/old.txt", "in the old folder"); }));
    StopDaemon();

    MakeDirAs("/home/alice/elsewhere", 0700);
    WriteAs("/home/alice/elsewhere/new.txt", "in the new folder", 0644);
    // Aged by its full path, because Age works inside the usual sync folder.
    AgeFile("/home/alice/elsewhere/new.txt");
    std::string text = SettingJson(Settings());
    // Swaps the folder's name at its first place in the text and leaves the other settings as they
    // are. If the name were not there, replace would throw and end the test.
    text.replace(text.find("skyloft-dropbox"), strlen("skyloft-dropbox"), "elsewhere");
    WriteAs(kConf + "/setting.json", text);
    const long long mark = fake_.LogMark();
    Start();
    Settle();
    EXPECT_TRUE(WaitFor([&] { return RemoteHas("/new.txt", "in the new folder"); }));
    // The old folder's file comes down from the service into the new one, so the merge works in
    // both directions.
    EXPECT_EQ(ReadFile("/home/alice/elsewhere/old.txt"), "in the old folder");
    EXPECT_TRUE(RemoteHas("/old.txt", "in the old folder"));
    EXPECT_EQ(fake_.CountRequests("/2/files/delete*", mark), 0);
}

TEST_F(Sync, StatusAnswersDuringALargeTransfer) {
    Configure(Settings());
    const long long kSize = 8 * 1024 * 1024;
    // 1 MiB/s from the service: the download takes about eight seconds.
    fake_.AddFault(R"({"kind": "slow", "endpoint": "/2/files/download", "rate": 1048576, "count": -1})");
    fake_.PutFile(account_.id, "/large.bin", std::string(kSize, 'x'));
    Launch();  // the first pass lists the account, then downloads
    ASSERT_TRUE(WaitFor(
        [] {
            JsonPtr s = Status();
            // Before the daemon answers there may be no status at all, hence the test of s first.
            // Waiting for the first bytes makes sure that the readings below fall inside the
            // transfer.
            return s && JsonStr(s.get(), "state") == "Download" && JsonInt(s.get(), "progress.done") > 0;
        },
        10000ms))
        << State() << ReadFile(kLog);
    // Below any real count, so that the first reading passes.
    long long lastDone = -1;
    for (int i = 0; i < 3; ++i) {
        JsonPtr s = Status();
        ASSERT_TRUE(s);
        EXPECT_EQ(JsonStr(s.get(), "state"), "Download");
        EXPECT_EQ(JsonStr(s.get(), "item"), "/large.bin");
        EXPECT_EQ(JsonInt(s.get(), "progress.total"), kSize);
        const long long done = JsonInt(s.get(), "progress.done");
        // Equal is allowed, as two readings may fall between two pieces of data; going backwards
        // is not.
        EXPECT_GE(done, lastDone);
        // Still short of the full size, so each answer really came during the transfer. Three
        // readings 300 ms apart take about one of its eight seconds.
        EXPECT_LT(done, kSize);
        EXPECT_GT(JsonInt(s.get(), "speed.download"), 0);
        lastDone = done;
        std::this_thread::sleep_for(300ms);
    }
}

// SIGTERM as the controller's stop sends it: asleep in the long poll, or in
// the middle of a transfer, which is aborted and never lands. Exit status 0
// and nothing on standard error.
TEST_F(Sync, StopEndsItWithinASecondIdleOrTransferring) {
    Configure(Settings());
    const long long kSize = 8 * 1024 * 1024;
    // The idle turn has to come first: once the large file is on the account, a starting daemon
    // would go and download it.
    for (bool transferring : {false, true}) {
        const char* what = transferring ? "transferring" : "idle";
        if (transferring) {
            fake_.AddFault(R"({"kind": "slow", "endpoint": "/2/files/download", "rate": 1048576, "count": -1})");
            fake_.PutFile(account_.id, "/large.bin", std::string(kSize, 'x'));
        }
        // Run directly as a child of the test, because the exit status goes to the parent and
        // standard error is wanted as well.
        DaemonChild d(kUser, {kLog});
        if (transferring) {
            ASSERT_TRUE(WaitFor([] { return State() == "Download"; }, 10000ms)) << State() << ReadFile(kLog);
        } else {
            ASSERT_TRUE(WaitFor([] { return State() == "Idle"; })) << State() << d.Err();
            ASSERT_TRUE(fake_.AwaitLongpolls(account_.id)) << "asleep in its long poll";
        }
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(d.pid(), SIGTERM), 0);
        // Waits longer than the second allowed below, so that a slow stop is reported as slow and
        // still shows its exit status.
        EXPECT_EQ(d.Exit(3000ms), 0) << what << "\n" << d.Err();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << what;
        EXPECT_EQ(d.Err(), "") << what;
        // A socket left behind would look like a daemon that is still there.
        EXPECT_FALSE(Exists(kConf + "/local_socket")) << what;
        const std::vector<std::string> lines = Lines(ReadFile(kLog));
        // The lines below are counted from the end, which needs at least two of them.
        ASSERT_GE(lines.size(), 2u);
        // Skips the 21 characters that stand before the message in each of these lines. As the
        // last two lines must be exactly these, an error logged between them would fail the test.
        EXPECT_EQ(lines[lines.size() - 2].substr(21), "stopping on SIGTERM") << what << ": nothing failed on the way";
        EXPECT_EQ(lines.back().substr(21), "stopped") << what;
    }
    EXPECT_FALSE(LocalExists("/large.bin")) << "an aborted download never lands";
}

TEST_F(Sync, IdleDaemonSpendsNoCpu) {
    Configure(Settings());
    fake_.PutFile(account_.id, "/a.txt", "something to hold");
    Start();
    // Starting up costs CPU time, so the measurement waits for the long poll and then half a
    // second more for any work left over.
    ASSERT_TRUE(fake_.AwaitLongpolls(account_.id));
    std::this_thread::sleep_for(500ms);
    const long before = CpuTicks(pid_);
    // CpuTicks gives -1 when it can't read the process, and a difference taken from that would
    // mean nothing.
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(2500ms);
    const long used = CpuTicks(pid_) - before;
    // At 100 ticks a second, two ticks are 20 ms out of 2500, under one per cent. A loop that
    // polls without sleeping would use far more, while a tick or two of stray work is let through.
    EXPECT_LE(used, 2) << "clock ticks of CPU in 2.5 s of watching and waiting (" << sysconf(_SC_CLK_TCK)
                       << " a second)";
}

}  // namespace
