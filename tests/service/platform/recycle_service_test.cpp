// The recycle-bin service run as its unit runs it, asked by NAS users.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "harness.h"
#include "recycle_fixture.h"

using namespace skytest;

TEST_F(RecycleServiceTest, EachRequestItsReplyAndWhatMoved) {
    const std::string a = "/home/alice";
    Dir(a + "/docs", "alice");
    Dir(a + "/docs/sub", "alice");
    for (const char* f : {"a.txt", "b.txt", "c.txt"}) File(a + "/docs/" + f, "alice", f);
    Link("docs", a + "/via", "alice");
    Link("/home/bob", a + "/tobob", "alice");
    Link("docs/c.txt", a + "/tolink", "alice");
    Dir(a + "/#recycle", "alice");
    File(a + "/#recycle/old.txt", "alice");
    File("/home/bob/b.txt", "bob");
    Dir(strTeam + "/common", "alice", 0777);
    File(strTeam + "/common/x.txt", "alice");
    Dir(strTeam + "/inner/deep", "alice");
    File(strTeam + "/inner/deep/y.txt", "alice");
    File(strPlain + "/p.txt", "alice");

    struct Case {
        const char* what;
        const char* user;
        std::string packet;
        const char* reply;
        std::vector<Move> moved;
        std::vector<std::string> stays;
    } cases[] = {
        {"a file in the user's home",
         "alice",
         "1" + a + "/docs/a.txt",
         "0",
         {{a + "/docs/a.txt", a + "/#recycle/docs/a.txt"}},
         {}},
        {"another user's file", "bob", "1" + a + "/docs/b.txt", "13", {}, {a + "/docs/b.txt"}},
        {"a link above the file", "alice", "1" + a + "/via/b.txt", "40", {}, {a + "/docs/b.txt"}},
        {"a link into another home", "alice", "1" + a + "/tobob/b.txt", "40", {}, {"/home/bob/b.txt"}},
        {"a link as the file itself",
         "alice",
         "1" + a + "/tolink",
         "0",
         {{a + "/tolink", a + "/#recycle/tolink"}},
         {a + "/docs/c.txt"}},
        {"a folder", "alice", "1" + a + "/docs/sub", "21", {}, {a + "/docs/sub"}},
        {"the home folder itself", "alice", "1" + a, "21", {}, {a}},
        {"a file that is not there", "alice", "1" + a + "/docs/none.txt", "2", {}, {}},
        {"outside every share", "alice", "1/etc/passwd", "2", {}, {"/etc/passwd"}},
        {"a share without a recycle bin", "alice", "1" + strPlain + "/p.txt", "95", {}, {strPlain + "/p.txt"}},
        {"already in the recycle bin", "alice", "1" + a + "/#recycle/old.txt", "95", {}, {a + "/#recycle/old.txt"}},
        {"another user's file in a folder both may change",
         "bob",
         "1" + strTeam + "/common/x.txt",
         "0",
         {{strTeam + "/common/x.txt", strTeam + "/#recycle/common/x.txt"}},
         {}},
        {"the deepest share holds it",
         "alice",
         "1" + strTeam + "/inner/deep/y.txt",
         "0",
         {{strTeam + "/inner/deep/y.txt", strTeam + "/inner/#recycle/deep/y.txt"}},
         {}},
        {"too long", "alice", "1" + a + "/" + std::string(5000, 'a'), "36", {}, {}},
        {"an empty packet", "alice", "", "22", {}, {}},
        {"no path", "alice", "1", "22", {}, {}},
        {"garbage", "alice", "hello", "22", {}, {}},
        {"another request code", "alice", "2" + a + "/docs/b.txt", "22", {}, {a + "/docs/b.txt"}},
        {"a relative path", "alice", "1home/alice/docs/b.txt", "22", {}, {a + "/docs/b.txt"}},
        {"a .. component", "alice", "1" + a + "/../bob/b.txt", "22", {}, {"/home/bob/b.txt"}},
        {"an empty component", "alice", "1" + a + "//docs/b.txt", "22", {}, {a + "/docs/b.txt"}},
        {"a trailing slash", "alice", "1" + a + "/docs/b.txt/", "22", {}, {a + "/docs/b.txt"}},
        {"a NUL inside", "alice", std::string("1/home/alice/docs/b.txt\0/x", 26), "22", {}, {a + "/docs/b.txt"}},
        {"bytes that are no text", "alice", "1\xff\xfe\x01\n", "22", {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<struct stat> before;
        for (const Move& m : c.moved) before.push_back(LStat(m.from));
        EXPECT_EQ(AskRecycleBin(c.user, c.packet), c.reply) << c.what;
        for (size_t i = 0; i < c.moved.size(); ++i) {
            const Move& m = c.moved[i];
            EXPECT_FALSE(LExists(m.from)) << c.what;
            ASSERT_TRUE(LExists(m.to)) << c.what;
            struct stat after = LStat(m.to);
            EXPECT_EQ(after.st_ino, before[i].st_ino) << c.what;
            EXPECT_EQ(after.st_uid, before[i].st_uid) << c.what;
            EXPECT_EQ(after.st_mode, before[i].st_mode) << c.what;
        }
        for (const std::string& p : c.stays) EXPECT_TRUE(LExists(p)) << c.what << ": " << p;
    }
    EXPECT_EQ(ReadFile(a + "/docs/c.txt"), "c.txt");
    EXPECT_FALSE(LExists("/home/bob/#recycle"));
    EXPECT_FALSE(LExists(strPlain + "/#recycle"));
}

TEST_F(RecycleServiceTest, TakenNamesGetNumbersAndNothingIsOverwritten) {
    const std::string a = "/home/alice";
    struct Case {
        const char* name;
        std::vector<std::string> inBin;  // after each of three deletions
    } cases[] = {
        {"n.txt", {"n.txt", "n (1).txt", "n (2).txt"}},
        {"README", {"README", "README (1)", "README (2)"}},
        {".profile", {".profile", ".profile (1)", ".profile (2)"}},
        {"a.tar.gz", {"a.tar.gz", "a.tar (1).gz", "a.tar (2).gz"}},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.inBin.size(); ++i) {
            std::string content = c.name + std::to_string(i);
            File(a + "/" + c.name, "alice", content);
            EXPECT_EQ(AskRecycleBin("alice", "1" + a + "/" + c.name), "0") << c.name << " " << i;
            EXPECT_EQ(ReadFile(a + "/#recycle/" + c.inBin[i]), content) << c.name << " " << i;
        }
        EXPECT_EQ(ReadFile(a + "/#recycle/" + c.name), c.name + std::string("0")) << c.name;
    }
}

TEST_F(RecycleServiceTest, BinFoldersTakeTheModesOfWhatTheyMirror) {
    Dir("/home/bob/priv", "bob", 0700);
    Dir("/home/bob/priv/open", "bob", 0775);
    File("/home/bob/priv/open/s.txt", "bob");
    File(strTeam + "/t.txt", "alice");
    EXPECT_EQ(AskRecycleBin("bob", "1/home/bob/priv/open/s.txt"), "0");
    EXPECT_EQ(AskRecycleBin("alice", "1" + strTeam + "/t.txt"), "0");
    struct Case {
        std::string path;
        const char* owner;
        mode_t mode;
    } cases[] = {
        {"/home/bob/#recycle", "bob", 0755},
        {"/home/bob/#recycle/priv", "bob", 0700},
        {"/home/bob/#recycle/priv/open", "bob", 0775},
        {strTeam + "/#recycle", "root", 01777},  // the share's folder is root's
    };
    for (const Case& c : cases) {
        struct stat st = LStat(c.path);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.path;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
        EXPECT_EQ(st.st_uid, Uid(c.owner)) << c.path;
    }
}

TEST_F(RecycleServiceTest, RefusedMovesLeaveTheBinAsItWas) {
    Dir(strTeam + "/#recycle", "root", 01777);
    Dir("/home/bob/out", "bob");
    Link("/home/bob/out", strTeam + "/#recycle/trap", "bob");
    Dir(strTeam + "/trap", "alice");
    File(strTeam + "/trap/z.txt", "alice");
    Dir(strTeam + "/ro", "alice");
    File(strTeam + "/ro/r.txt", "alice");
    struct Case {
        const char* what;
        const char* user;
        std::string file;
        const char* reply;
        std::string notMade;
    } cases[] = {
        {"a link planted in the bin", "alice", strTeam + "/trap/z.txt", "1", "/home/bob/out/z.txt"},
        {"a file the user may not delete", "bob", strTeam + "/ro/r.txt", "13", strTeam + "/#recycle/ro"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AskRecycleBin(c.user, "1" + c.file), c.reply) << c.what;
        EXPECT_TRUE(LExists(c.file)) << c.what;
        EXPECT_FALSE(LExists(c.notMade)) << c.what;
    }
}

TEST_F(RecycleServiceTest, SixtyFourRequestsAtOnce) {
    Dir("/home/alice/many", "alice");
    Dir("/home/alice/many/deep", "alice");
    Dir("/home/bob/many", "bob");
    std::vector<RecycleRequest> requests;
    std::vector<std::string> bins;
    for (int i = 0; i < 64; ++i) {
        std::string name = "/f" + std::to_string(i) + ".txt";
        // Half of them race to make the same folders of one bin.
        std::string user = i % 2 ? "bob" : "alice";
        std::string folder = i % 2 ? "/home/bob/many" : "/home/alice/many/deep";
        std::string bin = i % 2 ? "/home/bob/#recycle/many" : "/home/alice/#recycle/many/deep";
        File(folder + name, user, name);
        requests.push_back({user, "1" + folder + name});
        bins.push_back(bin + name);
    }
    std::vector<std::string> replies = AskRecycleBin(requests);
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(replies[i], "0") << requests[i].packet;
        EXPECT_EQ(ReadFile(bins[i]), bins[i].substr(bins[i].rfind('/'))) << requests[i].packet;
    }
}

TEST_F(RecycleServiceTest, ClientsThatSendNothingHoldNobodyUp) {
    File("/home/alice/q.txt", "alice");
    std::vector<std::unique_ptr<IdleRecycleClient>> idle;
    for (int i = 0; i < 8; ++i) idle.emplace_back(new IdleRecycleClient);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(AskRecycleBin("alice", "1/home/alice/q.txt"), "0");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(Exists("/home/alice/#recycle/q.txt"));
}
