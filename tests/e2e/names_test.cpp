// The names people make, synchronised by the real dropboxd against the fake
// of the service: names the service takes for one (letter case, composed
// and decomposed forms), names it refuses, an item that keeps failing,
// entries of kinds it cannot hold in place of files, and a large tree of
// every kind of name that goes up from one folder and comes down into
// another byte for byte.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_service.h"
#include "harness.h"
#include "names.h"
#include "skyloft_config.h"
#include "sync_fixture.h"

using namespace skytest;
using namespace std::chrono_literals;

namespace {

struct User {
    std::string name;
    std::string conf() const { return "/home/" + name + "/.skyloft-dropbox"; }
    std::string log() const { return conf() + "/skyloft_dropbox.log"; }
    std::string root() const { return "/home/" + name + "/skyloft-dropbox"; }
};
const User kAlice{"alice"};
const User kBob{"bob"};

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The users are enabled by each test, alice and bob alike.
class Names : public SyncFixture {
protected:
    Names() { enable_alice_ = false; }
    void TearDown() override { RunCtl({"stopall"}); }

    // A user of the NAS with a token of the account and settings.
    void Enable(const User& u, bool delete_remote = true) {
        SyncSettings s;
        s.delete_remote = delete_remote;
        PrepareUser(u.name, fake_.IssueToken(account_.id).accessToken, SettingJson(s, u.name));
        ASSERT_EQ(RunCtl({"enable", u.name}).status, 0);
    }
    static void WriteAs(const User& u, const std::string& path, const std::string& text, mode_t mode = 0600) {
        skytest::WriteAs(path, text, mode, u.name);
    }
    static void MakeDirAs(const User& u, const std::string& path, mode_t mode = 0755) {
        skytest::MakeDirAs(path, mode, u.name);
    }

    // ---- alice's folder
    static std::string Local(const std::string& rel) { return kAlice.root() + rel; }

    // ---- the daemons
    static JsonPtr Status(const User& u = kAlice) { return ParseJson(RunCtl({"status", u.name, "status"}).out); }
    static std::string State(const User& u = kAlice) {
        JsonPtr s = Status(u);
        return s ? JsonStr(s.get(), "state") : "";
    }
    static std::vector<std::string> ErrorItems(const User& u = kAlice) {
        JsonPtr s = Status(u);
        std::vector<std::string> out = s ? skytest::ErrorItems(s.get()) : std::vector<std::string>{};
        std::sort(out.begin(), out.end());
        return out;
    }
    static int CountLines(const std::string& tail, const User& u = kAlice) {
        int n = 0;
        for (const std::string& l : Lines(ReadFile(u.log())))
            if (l.size() > 21 && l.compare(21, std::string::npos, tail) == 0) ++n;
        return n;
    }
    // A pass over the large tree takes half a minute on a quiet machine
    // and twice that under a loaded test run: the wait allows for both.
    static constexpr std::chrono::milliseconds kPassWait = 180000ms;
    static void Start(const User& u = kAlice) {
        ProcResult r = RunCtl({"startall"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(WaitFor([&] { return State(u) == "Idle"; }, kPassWait)) << State(u) << "\n" << ReadFile(u.log());
    }
    // A full look at both sides, and its pass ended.
    static void Settle(const User& u = kAlice) {
        const int before = CountLines("full rescan asked for", u);
        ASSERT_EQ(RunCtl({"status", u.name, "rescan"}).status, 0);
        ASSERT_TRUE(WaitFor([&] { return CountLines("full rescan asked for", u) > before; })) << ReadFile(u.log());
        ASSERT_TRUE(WaitFor([&] { return State(u) == "Idle"; }, kPassWait)) << State(u) << "\n" << ReadFile(u.log());
    }
    // Requests made in a while of three seconds, the long poll aside: none
    // once it has nothing left to do. The echo of its own last changes (the
    // long poll telling of them, their listing) may take a first while.
    std::vector<std::string> RequestsWhileQuiet() const {
        std::vector<std::string> out;
        for (int i = 0; i < 3; ++i) {
            const long long mark = fake_.LogMark();
            std::this_thread::sleep_for(3000ms);
            out.clear();
            for (const LoggedRequest& r : fake_.Requests("*", mark))
                if (r.endpoint != "/2/files/list_folder/longpoll") out.push_back(r.endpoint);
            if (out.empty()) break;
        }
        return out;
    }
};

const char kCafeNfc[] = "caf\xc3\xa9";    // é composed
const char kCafeNfd[] = "cafe\xcc\x81";   // e and the combining acute

// ---- names the service takes for one -------------------------------------------

// Each pair: the older name keeps it, the newer is renamed here to the next
// numbered name, both go up, and nothing loops.
TEST_F(Names, NamesThatAreOneToTheServiceAreRenamedApartAndBothGoUp) {
    struct Row {
        const char* what;
        std::string older, newer;  // written in this order
        std::string renamed;       // what the newer becomes here
        std::string renamed_remote;
    };
    const Row rows[] = {
        {"case", "/Report.txt", "/report.txt", "/report(1).txt", "/report(1).txt"},
        {"case, the newer first in byte order", "/zeta.txt", "/ZETA.txt", "/ZETA(1).txt", "/ZETA(1).txt"},
        {"composed and decomposed", std::string("/") + kCafeNfc + ".txt", std::string("/") + kCafeNfd + ".txt",
         std::string("/") + kCafeNfd + "(1).txt", std::string("/") + kCafeNfc + "(1).txt"},
        {"folders", "/Docs", "/docs", "/docs(1)", "/docs(1)"},
    };
    Enable(kAlice);
    Start();
    for (const Row& r : rows) {
        if (r.what == std::string("folders")) {
            MakeDirAs(kAlice, Local(r.older));
            WriteLocal(r.older + "/a.txt", "in the older folder");
            std::this_thread::sleep_for(10ms);
            MakeDirAs(kAlice, Local(r.newer));
            WriteLocal(r.newer + "/b.txt", "in the newer folder");
            continue;
        }
        WriteLocal(r.older, std::string("older: ") + r.what);
        std::this_thread::sleep_for(10ms);
        WriteLocal(r.newer, std::string("newer: ") + r.what);
    }
    Settle();
    Settle();
    for (const Row& r : rows) {
        if (r.what == std::string("folders")) {
            EXPECT_EQ(ReadFile(Local(r.older + "/a.txt")), "in the older folder");
            EXPECT_EQ(ReadFile(Local(r.renamed + "/b.txt")), "in the newer folder");
            EXPECT_TRUE(RemoteHas(r.older + "/a.txt", "in the older folder")) << ::testing::PrintToString(RemotePaths());
            EXPECT_TRUE(RemoteHas(r.renamed_remote + "/b.txt", "in the newer folder"));
        } else {
            EXPECT_EQ(ReadFile(Local(r.older)), std::string("older: ") + r.what) << r.what;
            EXPECT_EQ(ReadFile(Local(r.renamed)), std::string("newer: ") + r.what) << r.what;
            EXPECT_TRUE(RemoteHas(r.older, std::string("older: ") + r.what))
                << r.what << " " << ::testing::PrintToString(RemotePaths());
            EXPECT_TRUE(RemoteHas(r.renamed_remote, std::string("newer: ") + r.what)) << r.what;
        }
        EXPECT_FALSE(Exists(Local(r.newer))) << r.what;
        EXPECT_EQ(CountLines("renamed " + r.newer + " to " + r.renamed + ": the service takes it for " + r.older +
                             ", which is here too"),
                  1)
            << r.what << "\n"
            << ReadFile(kAlice.log());
    }
    std::vector<std::string> expected;
    for (const Row& r : rows) expected.push_back(r.newer);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ErrorItems(), expected) << "each rename is shown";
    EXPECT_EQ(RequestsWhileQuiet(), std::vector<std::string>{}) << "nothing goes back and forth";
}

// ---- refusals and failures ------------------------------------------------------

// Names the service will not take stay here, and one the disk cannot take
// stays there: each reported at once, tried once, and again only once it
// changes; everything else goes on.
TEST_F(Names, RefusedNamesAreReportedAndNotTriedAgainUntilTheyChange) {
    const std::string kTooLong = "/" + [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "\xe6\x97\xa5";  // 日: 100 characters, 300 bytes
        return s;
    }() + ".txt";
    Enable(kAlice);
    fake_.PutFile(account_.id, kTooLong, "a name the disk cannot hold");
    Start();
    WriteLocal("/.DS_Store", "written by a Mac");
    WriteLocal("/Icon\r", "a folder icon");
    WriteLocal("/fine.txt", "fine");
    Settle();
    EXPECT_TRUE(RemoteHas("/fine.txt", "fine"));
    std::vector<std::string> expected{kTooLong, "/.DS_Store", "/Icon\r"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ErrorItems(), expected);
    auto refusals = [&](const std::string& name) {
        int n = 0;
        for (const std::string& l : Lines(ReadFile(kAlice.log())))
            if (l.find(" of " + name + " on the service was refused") != std::string::npos) ++n;
        return n;
    };
    Settle();
    Settle();
    EXPECT_EQ(refusals("/.DS_Store"), 1) << ReadFile(kAlice.log());
    EXPECT_EQ(refusals("/Icon\\x0d"), 1) << "as the log writes a control byte";
    EXPECT_EQ(fake_.CountRequests("/2/files/download"), 0) << "a name too long is not fetched";
    int refused = 0;
    for (const LoggedRequest& r : fake_.Requests("/2/files/upload"))
        if (r.error.find("disallowed_name") != std::string::npos) ++refused;
    EXPECT_EQ(refused, 2) << "the service was asked once for each";
    EXPECT_EQ(RequestsWhileQuiet(), std::vector<std::string>{});

    // Changed, it is tried again: once.
    WriteLocal("/.DS_Store", "written again");
    WriteLocal("/later.txt", "goes up");
    Settle();
    EXPECT_TRUE(RemoteHas("/later.txt", "goes up"));
    EXPECT_EQ(refusals("/.DS_Store"), 2);
    EXPECT_EQ(ReadFile(Local("/.DS_Store")), "written again") << "it stays here as it is";
    EXPECT_EQ(RequestsWhileQuiet(), std::vector<std::string>{});
}

// From its third failure in a row an item waits on a clock of its own: the
// passes between carry the rest and leave it alone; a rescan asked for
// tries it at once.
TEST_F(Names, AnItemThatKeepsFailingIsTriedAgainOnItsOwnClock) {
    Enable(kAlice);
    Start();
    WriteFile(Local("/locked.txt"), "not alice's to read", 0600);  // root's: the daemon cannot open it
    Age(Local("/locked.txt"));
    const std::string kFailed = "Upload of /locked.txt on the service failed: Permission denied";
    ASSERT_EQ(RunCtl({"status", kAlice.name, "rescan"}).status, 0);
    ASSERT_TRUE(WaitFor([&] { return CountLines(kFailed) >= 3; }, 30000ms)) << ReadFile(kAlice.log());
    const double third = Now();
    EXPECT_EQ(CountLines("/locked.txt keeps failing: it is tried again later on its own, the rest goes on"), 1);
    EXPECT_EQ(ErrorItems(), (std::vector<std::string>{"/locked.txt"}));

    // Other changes are carried meanwhile; it is not tried with them.
    fake_.PutFile(account_.id, "/meanwhile.txt", "from the phone");
    ASSERT_TRUE(WaitFor([] { return ReadFile(Local("/meanwhile.txt")) == "from the phone"; })) << ReadFile(kAlice.log());
    EXPECT_EQ(CountLines(kFailed), 3) << ReadFile(kAlice.log());

    // Its own time comes: tried again, without anything else asking.
    ASSERT_TRUE(WaitFor([&] { return CountLines(kFailed) >= 4; }, 20000ms)) << ReadFile(kAlice.log());
    const double waited = Now() - third;
    EXPECT_GT(waited, 8.0);
    EXPECT_LT(waited, 15.0);
    EXPECT_EQ(CountLines(kFailed), 4);

    chown(Local("/locked.txt").c_str(), Uid(kAlice.name), Gid(kAlice.name));
    Settle();
    EXPECT_TRUE(WaitFor([&] { return RemoteHas("/locked.txt", "not alice's to read"); }, 5000ms))
        << ReadFile(kAlice.log());
    EXPECT_EQ(ErrorItems(), std::vector<std::string>{}) << "a success clears it";
}

// Paused while a failure waits for its retry: the retry's time passing
// does not wake the daemon again and again.
TEST_F(Names, PausedWithARetryPendingItSpendsNoCpu) {
    Enable(kAlice);
    Start();
    WriteFile(Local("/locked.txt"), "not alice's to read", 0600);
    Age(Local("/locked.txt"));
    ASSERT_EQ(RunCtl({"status", kAlice.name, "rescan"}).status, 0);
    ASSERT_TRUE(WaitFor([&] { return CountLines("Upload of /locked.txt on the service failed: Permission denied") >= 1; }))
        << ReadFile(kAlice.log());
    ASSERT_EQ(RunCtl({"status", kAlice.name, "pause"}).status, 0);
    std::this_thread::sleep_for(3000ms);  // past the retry's time
    const pid_t pid = static_cast<pid_t>(std::stol(ReadFile(kAlice.conf() + "/pid")));
    auto ticks = [pid] {
        std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        size_t at = stat.rfind(')');
        for (int field = 0; field < 11 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
        if (at == std::string::npos) return -1L;
        char* end = nullptr;
        long utime = std::strtol(stat.c_str() + at + 1, &end, 10);
        return utime + std::strtol(end, nullptr, 10);
    };
    const long before = ticks();
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(2500ms);
    EXPECT_LE(ticks() - before, 3) << "clock ticks in 2.5 s, paused (" << sysconf(_SC_CLK_TCK) << " a second)";
}

// ---- entries of kinds the service cannot hold -------------------------------------

// A file replaced by a link, a FIFO or a device node: never followed or
// read, reported once, and not taken for a deletion, even where local
// deletions are carried to the service.
TEST_F(Names, ALinkFifoOrDeviceInPlaceOfAFileIsLeftAloneAndTheCopyThereKept) {
    struct Row {
        const char* what;
        std::string path;
        std::function<int(const std::string&)> make;
    };
    const std::string secret = "/home/alice/secret.txt";
    const Row rows[] = {
        {"symbolic link", "/link.txt", [&](const std::string& p) { return symlink(secret.c_str(), p.c_str()); }},
        {"FIFO", "/fifo.txt", [](const std::string& p) { return mkfifo(p.c_str(), 0644); }},
        {"device node", "/device.txt",
         [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 3)); }},
    };
    WriteAs(kAlice, secret, "not in the sync folder", 0644);
    Enable(kAlice, /*delete_remote=*/true);
    Start();
    for (const Row& r : rows) WriteLocal(r.path, std::string("the file before: ") + r.what);
    Settle();
    std::vector<std::string> made;
    for (const Row& r : rows) {
        ASSERT_TRUE(RemoteHas(r.path, std::string("the file before: ") + r.what)) << r.what;
        unlink(Local(r.path).c_str());
        if (r.make(Local(r.path)) != 0) {
            std::printf("no %s here (%s): left out of this run\n", r.what, strerror(errno));
            continue;
        }
        lchown(Local(r.path).c_str(), Uid(kAlice.name), Gid(kAlice.name));
        made.push_back(r.path);
    }
    ASSERT_GE(made.size(), 2u);
    const long long mark = fake_.LogMark();
    Settle();
    Settle();
    for (const Row& r : rows) {
        if (std::find(made.begin(), made.end(), r.path) == made.end()) continue;
        EXPECT_TRUE(RemoteHas(r.path, std::string("the file before: ") + r.what)) << r.what << ": the copy stays";
        EXPECT_EQ(CountLines("left out " + r.path + ": a " + r.what +
                             ": neither followed nor read; nothing is done at its path on either side"),
                  1)
            << r.what << "\n"
            << ReadFile(kAlice.log());
    }
    EXPECT_EQ(fake_.CountRequests("/2/files/delete*", mark), 0);
    EXPECT_EQ(fake_.CountRequests("/2/files/upload*", mark), 0) << "nothing read from them";
    EXPECT_EQ(fake_.CountRequests("/2/files/download", mark), 0) << "nor anything put over them";
    std::sort(made.begin(), made.end());
    EXPECT_EQ(ErrorItems(), made);
    EXPECT_EQ(RequestsWhileQuiet(), std::vector<std::string>{});

    // A file in its place again is a change like any other.
    unlink(Local(made.front()).c_str());
    WriteLocal(made.front(), "a file again");
    Settle();
    EXPECT_TRUE(WaitFor([&] { return RemoteHas(made.front(), "a file again"); }, 5000ms)) << ReadFile(kAlice.log());
    const std::vector<std::string> errors = ErrorItems();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), made.front()), 0) << "no longer reported";
}

// ---- a large tree of every kind of name ----------------------------------------------

// Random names of each kind, seeded (the seed is printed; SKYTEST_NAMES_SEED
// gives one): kept only as the service stores them (NFC), and none that
// another in its folder is one with to the service.
class NameMaker {
public:
    explicit NameMaker(unsigned seed) : rng_(seed) {}

    std::string Next(std::set<std::string>& keys_in_folder) {
        for (;;) {
            std::string name = Raw();
            if (name.empty() || name == "." || name == ".." || name.size() > 255) continue;
            if (sky::sync::NfcPath(name) != name) continue;
            if (!keys_in_folder.insert(sky::sync::FoldKey(name)).second) continue;
            return name;
        }
    }

private:
    static void Utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    uint32_t In(uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_); }
    void Ascii(std::string& out, int n) {
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-.,;'()[]{}!@#$%^&+=~";
        for (int i = 0; i < n; ++i) out += kChars[In(0, sizeof kChars - 2)];
    }
    void Piece(std::string& out, int kind) {
        switch (kind) {
            case 0: Ascii(out, static_cast<int>(In(1, 12))); break;
            case 1:  // emoji, some with a skin tone or a joiner between two
                Utf8(out, In(0x1F600, 0x1F64F));
                if (In(0, 3) == 0) Utf8(out, In(0x1F3FB, 0x1F3FF));
                if (In(0, 3) == 0) {
                    Utf8(out, 0x200D);
                    Utf8(out, In(0x1F300, 0x1F5FF));
                }
                break;
            case 2:  // CJK and kana
                for (uint32_t i = 0, n = In(1, 6); i < n; ++i) Utf8(out, In(0, 1) ? In(0x4E00, 0x9FFF) : In(0x3041, 0x3096));
                break;
            case 3:  // a letter with combining marks (only what NFC keeps stays)
                Utf8(out, In(0, 1) ? In('a', 'z') : In(0x0430, 0x044F));
                for (uint32_t i = 0, n = In(1, 3); i < n; ++i) Utf8(out, In(0x0300, 0x036F));
                break;
            default: Utf8(out, In(0xC0, 0x17F)); break;  // Latin letters with accents, composed
        }
    }
    std::string Raw() {
        std::string name;
        const uint32_t shape = In(0, 9);
        if (shape == 0) {  // 255 bytes exactly
            while (name.size() < 240) Piece(name, static_cast<int>(In(0, 4)));
            if (name.size() > 255) name.resize(0);
            else Ascii(name, static_cast<int>(255 - name.size()));
            return name;
        }
        for (uint32_t i = 0, n = In(1, 4); i < n; ++i) Piece(name, static_cast<int>(In(0, 4)));
        if (shape == 1) name = "  " + name;   // leading spaces
        if (shape == 2) name += " ";          // a trailing space
        if (shape == 3) name = " " + name + "  ";
        if (shape >= 4 && In(0, 1)) name += ".txt";
        return name;
    }

    std::mt19937 rng_;
};

// Every regular file below `root`, by path relative to it, with its bytes.
std::map<std::string, std::string> Files(const std::string& root, std::vector<std::string>* folders = nullptr) {
    std::map<std::string, std::string> out;
    std::vector<std::string> todo{""};
    while (!todo.empty()) {
        const std::string rel = todo.back();
        todo.pop_back();
        DIR* dir = opendir((root + rel).c_str());
        if (!dir) continue;
        while (struct dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || (rel.empty() && name == ".dropbox.cache")) continue;
            const std::string path = rel + "/" + name;
            struct stat st;
            if (lstat((root + path).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                todo.push_back(path);
                if (folders) folders->push_back(path);
            } else if (S_ISREG(st.st_mode)) {
                out[path] = ReadFile(root + path);
            }
        }
        closedir(dir);
    }
    if (folders) std::sort(folders->begin(), folders->end());
    return out;
}

// Up from alice's folder, down into bob's empty one, on the same account:
// every name and every byte arrives as it left.
TEST_F(Names, ALargeTreeOfEveryKindOfNameRoundTripsByteExact) {
#ifdef __SANITIZE_ADDRESS__
    // Each step costs several times as much under the sanitizers, and the
    // size adds nothing to what they look for.
    const int kFolders = 20;
#else
    const int kFolders = 100;  // ten thousand files
#endif
    const int kPerFolder = 100;
    const char* given = getenv("SKYTEST_NAMES_SEED");
    const unsigned seed = given ? static_cast<unsigned>(std::stoul(given)) : std::random_device()();
    std::printf("names seed %u (SKYTEST_NAMES_SEED=%u repeats it)\n", seed, seed);
    RecordProperty("names_seed", std::to_string(seed));
    NameMaker names(seed);

    Enable(kAlice);
    std::set<std::string> top_keys;
    std::vector<std::string> folders;
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = "/" + names.Next(top_keys);
        MakeDirAs(kAlice, Local(folder));
        folders.push_back(folder);
        std::set<std::string> keys;
        for (int i = 0; i < kPerFolder; ++i) {
            const std::string path = folder + "/" + names.Next(keys);
            WriteLocal(path, "#" + std::to_string(f * kPerFolder + i) + " " + path);
        }
    }
    std::sort(folders.begin(), folders.end());
    const std::map<std::string, std::string> sent = Files(kAlice.root());
    ASSERT_EQ(sent.size(), static_cast<size_t>(kFolders * kPerFolder));

    const double t0 = Now();
    Start(kAlice);
    std::printf("up: %.1f s\n", Now() - t0);
    ASSERT_EQ(fake_.Entries(account_.id).size(), static_cast<size_t>(kFolders + kFolders * kPerFolder))
        << ReadFile(kAlice.log()).substr(0, 4000);

    const double t1 = Now();
    Enable(kBob);
    Start(kBob);
    std::printf("down: %.1f s\n", Now() - t1);
    std::vector<std::string> got_folders;
    const std::map<std::string, std::string> got = Files(kBob.root(), &got_folders);
    EXPECT_EQ(got_folders, folders);
    EXPECT_EQ(got.size(), sent.size());
    int shown = 0;
    for (auto s = sent.begin(), g = got.begin(); s != sent.end() && g != got.end() && shown < 5;) {
        if (s->first == g->first && s->second == g->second) {
            ++s, ++g;
            continue;
        }
        ADD_FAILURE() << "sent " << ::testing::PrintToString(s->first) << " got "
                      << ::testing::PrintToString(g->first);
        ++shown;
        if (s->first < g->first) ++s;
        else ++g;
    }
    EXPECT_TRUE(got == sent) << "seed " << seed;
    EXPECT_EQ(ErrorItems(kAlice), std::vector<std::string>{});
    EXPECT_EQ(ErrorItems(kBob), std::vector<std::string>{});
}

}  // namespace
