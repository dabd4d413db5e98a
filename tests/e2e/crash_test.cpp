// The real dropboxd killed (SIGKILL) and started again: at random moments
// of a random workload of edits on both sides, in the middle of a request
// the fake holds back, and in the states a kill leaves between an action
// and its record; and started on an index that is damaged or not its own.
// Each time the two trees must come to agree with nothing lost, nothing
// twice, nothing partial and no temporary file in the folder.
//
// The random test prints its seed; SKYTEST_CRASH_SEED repeats a run and
// SKYTEST_CRASH_ROUNDS raises the number of kills for a long run.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon_child.h"
#include "edit_workload.h"
#include "fake_service.h"
#include "harness.h"
#include "recycle_bin_standin.h"
#include "skyloft_config.h"
#include "sync_fixture.h"

using namespace skytest;
using namespace std::chrono_literals;

namespace {

// Files left in the downloads' folder.
std::vector<std::string> CacheFiles() {
    return Lines(skytest::Run({"/usr/bin/find", kRoot + kCache, "-mindepth", "1"}).out);
}

class Crash : public SyncFixture {
public:
    Crash() { settings_ = SettingJson(); }
    // The share keeps a bin: a local deletion goes through its service.
    void SetUp() override {
        SyncFixture::SetUp();
        if (!HasFatalFailure() && !IsSkipped()) bin_ = std::make_unique<RecycleBin>();
    }

    static void Kill(DaemonChild& d) {
        ASSERT_EQ(kill(d.pid(), SIGKILL), 0);
        ASSERT_EQ(d.Exit(5000ms), 128 + SIGKILL) << "it ended by itself before the kill\n" << d.Err() << ReadFile(kLog);
    }

    Tree RemoteTree() const { return RemoteTreeOf(fake_, account_.id); }

    // Started on what both sides hold now, and through as many passes as
    // it takes for them to agree (false when they never do).
    bool Converge() {
        const auto end = std::chrono::steady_clock::now() + 40s;
        if (!WaitFor([] { return State() == "Idle"; }, 30000ms)) return false;
        while (std::chrono::steady_clock::now() < end) {
            Settle();
            if (LocalTree() == RemoteTree()) return true;
        }
        return false;
    }

    // Both sides agree, hold no temporary or partial file and no version
    // twice.
    // `twice`: versions both sides moved, each its own way, which may
    // rightly stay under both names.
    void ExpectWhole(const std::string& what, const std::set<int>& twice = {}) {
        const Tree local = LocalTree(), remote = RemoteTree();
        EXPECT_EQ(local, remote) << what << "\nhere:\n" << Show(local) << "on the service:\n" << Show(remote)
                                 << ReadFile(kLog);
        std::string left;
        for (const std::string& f : CacheFiles()) left += f + ": " + ReadFile(f).substr(0, 200) + "\n";
        EXPECT_EQ(left, "") << what << ": downloads left behind\n" << ReadFile(kLog);
        std::map<int, std::vector<std::string>> where;
        static const std::regex kName("^(f[0-9]+|base[a-z0-9]*)(\\([0-9]+\\))?\\.txt$|^d[0-9]+$");
        for (const auto& [path, content] : local) {
            const std::string name = path.substr(path.rfind('/') + 1);
            EXPECT_TRUE(std::regex_match(name, kName)) << what << ": a stray entry " << path;
            if (content == kFolder) continue;
            const int id = VersionId(content);
            EXPECT_TRUE(id >= 0 && sizes_.count(id) && content == Version(id, sizes_[id]))
                << what << ": " << path << " is not a whole version (" << content.size() << " bytes)";
            where[id].push_back(path);
        }
        for (const auto& [id, paths] : where) {
            if (twice.count(id)) continue;
            EXPECT_EQ(paths.size(), 1u) << what << ": v" << id << " twice: " << ::testing::PrintToString(paths);
        }
    }

    // Nothing on either side and no index: the next case starts afresh.
    void Forget() {
        for (const FakeEntry& e : fake_.Entries(account_.id))
            if (std::count(e.pathLower.begin(), e.pathLower.end(), '/') == 1) fake_.DeleteEntry(account_.id, e.pathLower);
        skytest::Run({"/bin/rm", "-rf", kRoot, kIndex, kIndex + "-wal", kIndex + "-shm"});
        MakeDirAs(kRoot, 0700);
    }

    std::string NewVersion(size_t size) {
        const int id = next_version_++;
        sizes_[id] = std::max(size, std::to_string(id).size() + 2);
        return Version(id, sizes_[id]);
    }

    std::map<int, size_t> sizes_;
    int next_version_ = 1;
    std::unique_ptr<RecycleBin> bin_;
};

// ---- random edits, random kills ---------------------------------------------------

TEST_F(Crash, KilledAtRandomMomentsItConvergesWithNothingLostOrLeftHalf) {
    const unsigned seed = static_cast<unsigned>(EnvNumber("SKYTEST_CRASH_SEED", std::random_device()()));
    const int rounds = static_cast<int>(EnvNumber("SKYTEST_CRASH_ROUNDS", 12));
    std::cout << "crash seed " << seed << " (SKYTEST_CRASH_SEED), " << rounds << " kills" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    // Slow enough for the larger files to be in flight at a kill.
    Configure(400, 400);
    Workload work([this](size_t size) { return NewVersion(size); }, seed, fake_, account_.id);
    for (int i = 0; i < 6; ++i) work.Edit();
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(round));
        for (int i = work.Pick(3); i > 0; --i) work.Edit();
        DaemonChild d(kUser, {kLog});
        std::this_thread::sleep_for(std::chrono::milliseconds(work.Pick(900)));
        for (int i = work.Pick(3); i > 0; --i) work.Edit();
        std::this_thread::sleep_for(std::chrono::milliseconds(work.Pick(900)));
        Kill(d);
        if (HasFatalFailure()) return;
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    Configure(0, 0);
    DaemonChild d(kUser, {kLog});
    ASSERT_TRUE(Converge()) << "\nhere:\n" << Show(LocalTree()) << "on the service:\n" << Show(RemoteTree())
                             << ReadFile(kLog);
    ExpectWhole("after the kills", work.MovedOnBothSides());
    std::set<int> kept;
    for (const auto& [path, content] : LocalTree())
        if (content != kFolder) kept.insert(VersionId(content));
    for (int id : work.live) EXPECT_TRUE(kept.count(id)) << "v" << id << " was lost\n" << ReadFile(kLog);
    if (HasFailure()) std::cout << "the daemon's log:\n" << ReadFile(kLog) << std::endl;
}

// ---- the states a kill leaves between an action and its record -----------------------

// Each row makes, with the daemon stopped, what it would have left had it
// been killed right after an action and before recording it. The next
// start recognises the work as done: no content goes across again.
TEST_F(Crash, WorkDoneButNotRecordedIsRecognisedNotRedone) {
    struct Row {
        const char* what;
        std::function<void(Crash&, const std::string& change)> done;  // on both sides
        std::vector<const char*> none;                                // requests the start must not make
    };
    const Row rows[] = {
        {"a download moved into place",
         [](Crash& t, const std::string& c) {
             t.fake_.PutFile(t.account_.id, "/base1.txt", c);
             WriteAs(kRoot + "/base1.txt.new", c, 0644);
             ASSERT_EQ(rename((kRoot + "/base1.txt.new").c_str(), (kRoot + "/base1.txt").c_str()), 0);
         },
         {"/2/files/download", "/2/files/upload*"}},
        {"a remote rename carried out here",
         [](Crash& t, const std::string&) {
             t.fake_.MoveEntry(t.account_.id, "/base2.txt", "/d1/base2.txt");
             ASSERT_EQ(rename((kRoot + "/base2.txt").c_str(), (kRoot + "/d1/base2.txt").c_str()), 0);
         },
         {"/2/files/download", "/2/files/upload*", "/2/files/move_v2"}},
        {"a local rename carried out on the service",
         [](Crash& t, const std::string&) {
             ASSERT_EQ(rename((kRoot + "/d1").c_str(), (kRoot + "/d2").c_str()), 0);
             t.fake_.MoveEntry(t.account_.id, "/d1", "/d2");
         },
         {"/2/files/download", "/2/files/upload*", "/2/files/move_v2"}},
        {"an upload committed",
         [](Crash& t, const std::string& c) {
             WriteLocal("/base9.txt", c);
             t.fake_.PutFile(t.account_.id, "/base9.txt", c);
         },
         {"/2/files/download", "/2/files/upload*"}},
        {"an upload of a change committed",
         [](Crash& t, const std::string& c) {
             WriteLocal("/base3.txt", c);
             t.fake_.PutFile(t.account_.id, "/base3.txt", c);
         },
         {"/2/files/download", "/2/files/upload*"}},
        {"a folder made on the service",
         [](Crash& t, const std::string&) {
             MakeDirAs(kRoot + "/d3");
             t.fake_.MakeFolder(t.account_.id, "/d3");
         },
         {"/2/files/create_folder*"}},
        {"a deletion carried out here",
         [](Crash& t, const std::string&) {
             t.fake_.DeleteEntry(t.account_.id, "/base3.txt");
             ASSERT_EQ(unlink((kRoot + "/base3.txt").c_str()), 0);
         },
         {"/2/files/delete*", "/2/files/download", "/2/files/upload*"}},
        {"a changed file moved aside for a conflict",
         [](Crash& t, const std::string& c) {
             t.fake_.PutFile(t.account_.id, "/base4.txt", c);
             WriteLocal("/base4.txt", t.NewVersion(50));
             ASSERT_EQ(rename((kRoot + "/base4.txt").c_str(), (kRoot + "/base4(1).txt").c_str()), 0);
         },
         {"/2/files/delete*"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const char* name : {"/base1.txt", "/base2.txt", "/base3.txt", "/base4.txt"})
            fake_.PutFile(account_.id, name, NewVersion(100));
        fake_.MakeFolder(account_.id, "/d1");
        {
            DaemonChild d(kUser, {kLog});
            ASSERT_TRUE(Converge()) << ReadFile(kLog);
            Kill(d);
        }
        row.done(*this, NewVersion(120));
        if (HasFatalFailure()) return;
        const long long mark = fake_.LogMark();
        DaemonChild d(kUser, {kLog});
        ASSERT_TRUE(Converge()) << "\nhere:\n" << Show(LocalTree()) << "on the service:\n" << Show(RemoteTree())
                                 << ReadFile(kLog);
        ExpectWhole(row.what);
        for (const char* none : row.none) EXPECT_EQ(fake_.CountRequests(none, mark), 0) << none;
        Kill(d);
        Forget();
    }
}

// What a folder held goes with it when another folder takes its path
// while the daemon is away: the listing that follows names only the path.
TEST_F(Crash, AFolderReplacedWhileItWasDownTakesWhatItHeldAlong) {
    fake_.PutFile(account_.id, "/album/a.txt", "a");
    fake_.PutFile(account_.id, "/album/deep/b.txt", "b");
    {
        DaemonChild d(kUser, {kLog});
        ASSERT_TRUE(Converge()) << ReadFile(kLog);
        Kill(d);
    }
    fake_.DeleteEntry(account_.id, "/album");
    fake_.PutFile(account_.id, "/album/c.txt", "c");
    DaemonChild d(kUser, {kLog});
    ASSERT_TRUE(Converge()) << "\nhere:\n" << Show(LocalTree()) << "on the service:\n" << Show(RemoteTree())
                             << ReadFile(kLog);
    const Tree expected{{"/album", kFolder}, {"/album/c.txt", "c"}};
    EXPECT_EQ(LocalTree(), expected) << ReadFile(kLog);
    EXPECT_EQ(RemoteTree(), expected);
}

// ---- kills in the middle of an operation --------------------------------------------

// The fake holds one request back, after carrying it out or before; the
// daemon is killed while it waits, and the next start completes the work
// once.
TEST_F(Crash, KilledWhileTheServiceHoldsAnAnswerItCompletesTheWorkOnce) {
    struct Row {
        const char* what;
        const char* endpoint;
        std::function<void(Crash&)> change;  // made while the daemon runs
        Tree expected;                       // both sides in the end, besides base.txt
    };
    const Row rows[] = {
        {"a local rename", "/2/files/move_v2",
         [](Crash&) { ASSERT_EQ(rename((kRoot + "/base.txt").c_str(), (kRoot + "/base2.txt").c_str()), 0); },
         {{"/base2.txt", "base"}}},
        {"a local deletion", "/2/files/delete*", [](Crash&) { ASSERT_EQ(unlink((kRoot + "/base.txt").c_str()), 0); },
         {}},
        {"a local folder", "/2/files/create_folder*", [](Crash&) { MakeDirAs(kRoot + "/d1"); },
         {{"/base.txt", "base"}, {"/d1", kFolder}}},
        {"a local file", "/2/files/upload", [](Crash&) { WriteLocal("/f1.txt", "f1"); },
         {{"/base.txt", "base"}, {"/f1.txt", "f1"}}},
        {"a remote file", "/2/files/download",
         [](Crash& t) { t.fake_.PutFile(t.account_.id, "/f2.txt", std::string(30000, 'x')); },
         {{"/base.txt", "base"}, {"/f2.txt", std::string(30000, 'x')}}},
    };
    const std::pair<const char*, const char*> kHolds[] = {
        {"carried out, its answer held", "\"kind\": \"slow\", \"delay\": 20"},
        {"carried out, its answer sent slowly", "\"kind\": \"slow\", \"rate\": 500"},
        {"held before it is carried out", "\"kind\": \"stall\", \"seconds\": 20"},
    };
    for (const Row& row : rows) {
        for (const auto& [held, params] : kHolds) {
            SCOPED_TRACE(std::string(row.what) + ", " + held);
            fake_.PutFile(account_.id, "/base.txt", "base");
            DaemonChild first(kUser, {kLog});
            ASSERT_TRUE(Converge()) << ReadFile(kLog);
            const int fault = fake_.AddFault("{\"endpoint\": \"" + std::string(row.endpoint) + "\", " + params + "}");
            row.change(*this);
            if (HasFatalFailure()) return;
            ASSERT_EQ(RunCtl({"status", kUser, "rescan"}).status, 0);
            ASSERT_TRUE(WaitFor([&] { return fake_.FaultHits(fault) >= 1; }, 20000ms)) << ReadFile(kLog);
            // Time for the fake to carry it out before it holds the answer.
            std::this_thread::sleep_for(300ms);
            Kill(first);
            fake_.ClearFaults();
            DaemonChild second(kUser, {kLog});
            ASSERT_TRUE(Converge()) << "\nhere:\n" << Show(LocalTree()) << "on the service:\n"
                                          << Show(RemoteTree()) << ReadFile(kLog);
            EXPECT_EQ(LocalTree(), row.expected);
            EXPECT_EQ(RemoteTree(), row.expected);
            EXPECT_EQ(CacheFiles(), std::vector<std::string>()) << "downloads left behind";
            Kill(second);
            Forget();
        }
    }
}

// Held to a slow rate, a transfer is surely under way when the daemon is
// killed; started again without the limit, it carries the file once and
// whole, and nothing of the cut transfer is left.
TEST_F(Crash, KilledInTheMiddleOfATransferItCarriesTheFileOnceAndWhole) {
    const std::string big = NewVersion(600000);
    struct Row {
        const char* what;
        const char* state;                    // the board's state while it runs
        std::function<void(Crash&)> change;  // before the start
    };
    const Row rows[] = {
        {"an upload", "Upload", [&](Crash&) { WriteLocal("/f1.txt", big); }},
        {"a download", "Download", [&](Crash& t) { t.fake_.PutFile(t.account_.id, "/f1.txt", big); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Configure(200, 200);
        row.change(*this);
        {
            DaemonChild d(kUser, {kLog});
            ASSERT_TRUE(WaitFor([&] { return State() == row.state; })) << State() << ReadFile(kLog);
            std::this_thread::sleep_for(700ms);
            Kill(d);
        }
        for (const Tree& side : {LocalTree(), RemoteTree()})
            for (const auto& [path, content] : side) EXPECT_EQ(content, big) << path << ": a part under the name";
        Configure(0, 0);
        DaemonChild d(kUser, {kLog});
        ASSERT_TRUE(Converge()) << "\nhere:\n" << Show(LocalTree()) << "on the service:\n" << Show(RemoteTree())
                                 << ReadFile(kLog);
        const Tree expected{{"/f1.txt", big}};
        EXPECT_EQ(LocalTree(), expected) << Show(LocalTree());
        ExpectWhole(row.what);
        Kill(d);
        Forget();
    }
}

// ---- a damaged or foreign index --------------------------------------------------

// Each damage is reported in the log and the status, the file goes aside,
// and both trees are read afresh: what is the same on both sides (the
// same content hash) is recognised, and nothing goes across.
TEST_F(Crash, AnUnusableIndexIsSetAsideReportedAndRebuiltWithoutTransfers) {
    const auto python = [](const std::string& code) {
        ProcResult r = skytest::Run({"/usr/bin/python3", "-c", code, kIndex}, RunOptions{"", {}, Uid(kUser)});
        ASSERT_EQ(r.status, 0) << r.err;
    };
    struct Row {
        const char* what;
        std::function<void()> damage;
        const char* problem;  // as the log names it
    };
    const Row rows[] = {
        {"cut short",
         [] { ASSERT_EQ(truncate(kIndex.c_str(), static_cast<off_t>(ReadFile(kIndex).size() / 2)), 0); }, "corrupt"},
        {"random bytes",
         [] {
             std::mt19937 r(7);
             std::string junk(20000, '\0');
             for (char& c : junk) c = static_cast<char>(r());
             WriteAs(kIndex, junk);
         },
         "not a database"},
        {"another program's database",
         [&] {
             unlink(kIndex.c_str());
             python("import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\n"
                    "c.execute('CREATE TABLE notes (t TEXT)')\nc.execute(\"INSERT INTO notes VALUES ('x')\")\n"
                    "c.commit()\nc.close()\n");
         },
         "foreign"},
        {"this schema, another version",
         [&] { python("import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\nc.execute('PRAGMA user_version = 99')\n"
                      "c.commit()\nc.close()\n"); },
         "wrong version"},
    };
    fake_.MakeFolder(account_.id, "/d1");
    fake_.PutFile(account_.id, "/d1/base1.txt", NewVersion(5000));
    fake_.PutFile(account_.id, "/base2.txt", NewVersion(100));
    MakeDirAs(kRoot + "/d2");
    WriteLocal("/d2/base3.txt", NewVersion(3000));
    WriteLocal("/base4.txt", NewVersion(10));
    {
        DaemonChild d(kUser, {kLog});
        ASSERT_TRUE(Converge()) << ReadFile(kLog);
        ASSERT_EQ(kill(d.pid(), SIGTERM), 0);
        ASSERT_EQ(d.Exit(5000ms), 0) << d.Err();
    }
    int moved = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(Exists(kIndex));
        row.damage();
        if (HasFatalFailure()) return;
        const Tree before = LocalTree();
        const long long mark = fake_.LogMark();
        DaemonChild d(kUser, {kLog});
        ASSERT_TRUE(Converge()) << ReadFile(kLog);
        const std::string aside = kIndex + ".bad." + std::to_string(++moved);
        EXPECT_TRUE(Exists(aside)) << "the old file is kept for a look";
        bool logged = false;
        for (const std::string& l : Lines(ReadFile(kLog)))
            if (l.find("the index could not be used (" + std::string(row.problem)) != std::string::npos)
                logged = l.find("moved to " + aside) != std::string::npos;
        EXPECT_TRUE(logged) << "the log says where the old file went\n" << ReadFile(kLog);
        JsonPtr status = Status();
        ASSERT_TRUE(status);
        json_object* errors = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(status.get(), "errors", &errors));
        std::string listed;
        for (size_t i = 0; i < json_object_array_length(errors); ++i)
            listed += JsonStr(json_object_array_get_idx(errors, i), "msg") + "\n";
        EXPECT_NE(listed.find(row.problem), std::string::npos) << "status errors: " << listed;
        EXPECT_NE(listed.find(aside), std::string::npos) << "status errors: " << listed;

        EXPECT_EQ(LocalTree(), before);
        ExpectWhole(row.what);
        for (const char* none : {"/2/files/download", "/2/files/upload*", "/2/files/create_folder*",
                                 "/2/files/delete*", "/2/files/move_v2"})
            EXPECT_EQ(fake_.CountRequests(none, mark), 0) << none << ": the same content is not carried again";
        EXPECT_GE(fake_.CountRequests("/2/files/list_folder", mark), 1) << "a full listing";
        ASSERT_EQ(kill(d.pid(), SIGTERM), 0);
        ASSERT_EQ(d.Exit(5000ms), 0) << d.Err();
    }
}

}  // namespace
