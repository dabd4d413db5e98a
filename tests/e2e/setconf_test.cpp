// setconf as the NAS runs it: root prints a user's stored settings from
// the setting.json in the user's configuration folder, writing nothing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "harness.h"
#include "skyloft_config.h"

using namespace skytest;

namespace {

// The name goes in as given, without a check. With "../home/alice" the result is
// "/home/../home/alice/.skyloft-dropbox", which resolves to alice's real folder, so that case
// shows setconf turning down the name itself and not just a missing path.
std::string ConfDir(const std::string& user) { return "/home/" + user + "/.skyloft-dropbox"; }

// The user's own folder and file, as the user would have them.
void PutSettings(const std::string& user, const std::string& content) {
    const std::string dir = ConfDir(user);
    // The result is ignored because several cases may use the same user, and the folder is still
    // there from the case before.
    mkdir(dir.c_str(), 0700);
    WriteFile(dir + "/setting.json", content, 0600);
    // Both are made by the test process, so they are handed over afterwards. A failed chown throws
    // and ends the test, since going on with the wrong owner would test a layout no user has.
    if (chown(dir.c_str(), Uid(user), Gid(user)) != 0 ||
        chown((dir + "/setting.json").c_str(), Uid(user), Gid(user)) != 0)
        throw std::runtime_error("chown");
}

// Compares whole lines; a line that merely contains the text does not count.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A folder that exists lists at least "." and "..", so a missing folder (no entries) differs from
// an empty one, and the before and after comparison in RunCases notices a folder being created.
// opendir follows a link, so for a linked folder this lists its target.
std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) out.push_back(e->d_name);
        closedir(d);
    }
    // readdir gives no promised order, and the two listings are compared element by element.
    std::sort(out.begin(), out.end());
    return out;
}

// Never opens a FIFO planted at the place.
std::string RegularContent(const std::string& path) {
    struct stat st;
    // lstat does not follow a link in the last place, so a link, FIFO or folder reads the same as
    // no file. Opening a FIFO that has no writer would block the test itself.
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? ReadFile(path) : "";
}

// The lists are chosen for their overlaps: "tmp" comes twice, "/cache/thumbs" lies under "/cache",
// "/a/b" comes before its parent "/a", and "/cache2" merely shares its first letters with
// "/cache".
const char kAliceDoc[] = R"({
  "local_root": "/homes/alice/Photos sync", "size_limit": 1048576, "upload_limit": 64, "download_limit": 128,
  "upload": true, "download": true, "delete_remote": false, "delete_local": true, "version": 2,
  "filter_extname": ["tmp", "bak", "tmp"], "user_def_extname": ["raw"],
  "filter_path": ["/cache", "/cache/thumbs", "/cache2", "/a/b", "/a"]
})";

// The lists come out sorted, without repeats and without paths already covered by a parent, so
// five filter paths become three. "/cache2" stays because a parent is matched with its closing
// slash, as the "Filter /cache/" diagnostics show. Slashes are escaped in the output.
const char kAliceOut[] =
    R"({ "local_root": "\/homes\/alice\/Photos sync", "size_limit": 1048576, "upload_limit": 64, )"
    R"("download_limit": 128, "upload": true, "download": true, "delete_remote": false, "delete_local": true, )"
    R"("version": 2, "filter_extname": [ "bak", "tmp" ], "user_def_extname": [ "raw" ], )"
    R"("filter_path": [ "\/a", "\/cache", "\/cache2" ] })";

const char kNoDocument[] = "";

// One row for RunCases: what the user has on disk before the call, and what the call must give
// back. The tables fill it by position, so a new field belongs at the end or in all the rows.
struct Case {
    const char* what;
    std::string user;
    std::string file;  // setting.json of the user; "" : none
    int status;
    std::string out;                // exact, or a part of it when `partial`
    bool partial;
    // Just their presence is checked; further lines and another order pass.
    std::vector<std::string> diag;  // these diagnostic lines appear
};

// Runs the rows in order. For each it puts the settings in place, records the folder, runs
// setconf, compares status, output and diagnostics, checks that the folder is as it was, and
// clears the file away.
void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.file.empty()) PutSettings(c.user, c.file);
        // Taken after PutSettings, so that the test's own write is not mistaken for one by
        // setconf.
        const std::vector<std::string> before = Listing(ConfDir(c.user));
        const std::string content = RegularContent(ConfDir(c.user) + "/setting.json");
        auto start = std::chrono::steady_clock::now();
        ProcResult r = RunCtl({"setconf", c.user}, RunOptions{{}, {}, static_cast<uid_t>(-1), 20000});
        // The steady clock is immune to changes of the system time. The limit matters most for the
        // FIFO and the 50 MB file, where a careless read would hang or crawl.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.partial) {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        const std::vector<std::string> diag = DiagMessages(r.err);
        for (const std::string& line : c.diag) EXPECT_TRUE(Has(diag, line)) << "no '" << line << "' in\n" << r.err;
        // This compares names, which catches new, removed and renamed entries; a rewrite under the
        // same name is caught by the content check after it.
        EXPECT_EQ(Listing(ConfDir(c.user)), before) << "setconf wrote into the folder";
        EXPECT_EQ(RegularContent(ConfDir(c.user) + "/setting.json"), content);
        // Several rows share a user, and the next one must not find this row's file. The folder
        // itself stays.
        if (!c.file.empty()) unlink((ConfDir(c.user) + "/setting.json").c_str());
    }
}

}  // namespace

TEST(Setconf, UsersWithoutSettings) {
    SKYTEST_REQUIRE_SANDBOX();
    const std::vector<std::string> failed = {"Load error", "Null param", "Get Json error"};
    RunCases({
        {"no file", "alice", "", 234, kNoDocument, false, failed},
        {"no home folder", "nohome", "", 234, kNoDocument, false, failed},
        {"no such user", "nosuchuser", "", 234, kNoDocument, false, failed},
        {"a path for a name", "../home/alice", "", 234, kNoDocument, false, failed},
    });
    ProcResult r = RunCtl({"setconf", "alice"});
    // RunCases accepts extra lines and any order, so this run pins the exact list: these three
    // diagnostics, in this order, and no more.
    EXPECT_EQ(DiagMessages(r.err), (std::vector<std::string>{"Load error", "Null param", "Get Json error"}));
}

TEST(Setconf, StoredSettingsArePrinted) {
    SKYTEST_REQUIRE_SANDBOX();
    // A "Load error" does not mean failure here: the second and third rows log it and still print
    // with status 0. In the second, delete_local is true in the file but comes out false, and the
    // absent version comes out as 0. In the third, user_def_extname is a string where a list
    // belongs and comes out as an empty list.
    RunCases({
        {"current file", "alice", kAliceDoc, 0, kAliceOut, false,
         {"Filter /a/", "Sub Filter /a/b/", "Filter /cache/", "Sub Filter /cache/thumbs/", "Filter /cache2/"}},
        {"download off, no version", "bob",
         R"({"local_root": "/homes/bob", "size_limit": 0, "upload_limit": 0, "download_limit": 0,
             "upload": false, "download": false, "delete_local": true, "filter_extname": [], "filter_path": []})",
         0,
         R"({ "local_root": "\/homes\/bob", "size_limit": 0, "upload_limit": 0, "download_limit": 0, )"
         R"("upload": false, "download": false, "delete_remote": false, "delete_local": false, "version": 0, )"
         R"("filter_extname": [ ], "user_def_extname": [ ], "filter_path": [ ] })",
         false, {"Load error"}},
        {"old version", "carol",
         R"({"local_root": "/homes/carol/x", "size_limit": 5, "upload_limit": 1, "download_limit": 2,
             "upload": true, "download": true, "delete_remote": true, "delete_local": true, "version": 1,
             "filter_extname": ["a"], "user_def_extname": "b", "filter_path": ["p"]})",
         0, R"("version": 1, "filter_extname": [ "a" ], "user_def_extname": [ ], "filter_path": [ "p" ] })", true,
         {"Load error"}},
    });
}

TEST(Setconf, PartlyReadSettingsArePrintedAsFarAsTheyGo) {
    SKYTEST_REQUIRE_SANDBOX();
    // Reading stops at the first bad field, and what follows keeps its default. In the second row
    // 99999999999 does not fit in 32 bits, so upload_limit is 0, and download_limit is 0 too
    // although the file says 7. In the first row the absent version prints as 2, not 0 as in the
    // test above, where filter_path was there.
    RunCases({
        {"missing filter_path", "alice",
         R"({"local_root": "/homes/alice/s", "size_limit": 9, "upload_limit": 8, "download_limit": 7, "upload": false,
             "download": false, "filter_extname": ["x"]})",
         0,
         R"({ "local_root": "\/homes\/alice\/s", "size_limit": 9, "upload_limit": 8, "download_limit": 7, )"
         R"("upload": false, "download": false, "delete_remote": false, "delete_local": false, "version": 2, )"
         R"("filter_extname": [ "x" ], "user_def_extname": [ ], "filter_path": [ ] })",
         false, {"Load filter_path error", "Load error"}},
        {"upload_limit out of range", "bob",
         R"({"local_root": "/homes/bob/s", "size_limit": 9, "upload_limit": 99999999999, "download_limit": 7})", 0,
         R"({ "local_root": "\/homes\/bob\/s", "size_limit": 9, "upload_limit": 0, "download_limit": 0, )", true,
         {"Load upload_limit out of range", "Load error"}},
    });
}

TEST(Setconf, BadFilesPrintNothing) {
    SKYTEST_REQUIRE_SANDBOX();
    // Each path carries the length of the text so far, which makes them all different: the opening
    // is 47 characters, so the first is "/p47", and its 7 characters make the next "/p54".
    std::string huge = R"({"local_root": "/homes/alice", "filter_path": [)";
    while (huge.size() < 50u * 1000 * 1000) huge += "\"/p" + std::to_string(huge.size()) + "\",";
    // The last entry has no comma after it, so the document is well-formed and its size is what
    // sets it apart.
    huge += "\"/end\"]}";
    const std::vector<std::string> failed = {"Load error", "Get Json error"};
    // Unlike a bad later field, broken syntax or a bad local_root leaves nothing to print. The
    // truncated document is cut inside the "download_limit" key, when local_root is already
    // complete, and still gives no output. A local_root starts with a share's name, so
    // "/homes/alice" is accepted where the disk path "/home/alice/sync" is not.
    RunCases({
        {"truncated", "alice", std::string(kAliceDoc).substr(0, 100), 234, kNoDocument, false, failed},
        {"not JSON", "alice", "local_root = /homes/alice", 234, kNoDocument, false, failed},
        {"50 MB", "alice", huge, 234, kNoDocument, false, failed},
        {"local_root outside every share", "alice", R"({"local_root": "/elsewhere/alice"})", 234, kNoDocument,
         false, {"Get_Abs_Path_From_Virtual_Path /elsewhere/alice error", "Load error", "Get Json error"}},
        {"local_root an absolute path", "alice", R"({"local_root": "/home/alice/sync"})", 234, kNoDocument, false,
         failed},
        {"local_root not a string", "alice", R"({"local_root": ["/homes/alice"]})", 234, kNoDocument, false, failed},
    });
}

// The user controls the folder: what is put at the file's place must not
// make root read another file or hang.
TEST(Setconf, PlantedEntriesAreNotFollowed) {
    SKYTEST_REQUIRE_SANDBOX();
    const std::string dir = ConfDir("mallory");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(dir.c_str(), Uid("mallory"), Gid("mallory")), 0);
    // A document only root can read, elsewhere.
    const std::string secret = std::string(getenv("SANDBOX_DIR")) + "/root-only.json";
    // A valid document, so that following the link would print settings and fail the output check,
    // not pass unnoticed as one more unreadable file.
    WriteFile(secret, kAliceDoc, 0600);
    const std::string file = dir + "/setting.json";
    const std::vector<std::string> failed = {"Load error", "Get Json error"};
    struct Planted {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing; what they
        // need comes in as arguments.
        int (*plant)(const std::string& file, const std::string& secret);
    };
    const Planted planted[] = {
        {"symbolic link", [](const std::string& f, const std::string& s) { return symlink(s.c_str(), f.c_str()); }},
        {"FIFO", [](const std::string& f, const std::string&) { return mkfifo(f.c_str(), 0666); }},
        {"folder", [](const std::string& f, const std::string&) { return mkdir(f.c_str(), 0755); }},
    };
    for (const Planted& p : planted) {
        ASSERT_EQ(p.plant(file, secret), 0) << p.what;
        // The row brings no content of its own, so RunCases neither writes over the planted entry
        // nor removes it.
        RunCases({{p.what, "mallory", "", 234, kNoDocument, false, failed}});
        // unlink removes the link or the FIFO and fails on the folder, which rmdir then removes.
        // Both results are ignored since one of the two must fail. The place has to be free for
        // the next entry, and the folder empty for the rmdir further down.
        unlink(file.c_str());
        rmdir(file.c_str());
    }
    // The whole folder replaced by a link to a folder holding such a document.
    const std::string elsewhere = std::string(getenv("SANDBOX_DIR")) + "/root-only";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    WriteFile(elsewhere + "/setting.json", kAliceDoc, 0600);
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);
    // The listing and content checks go through the link here, so they also show that the target
    // folder was left alone.
    RunCases({{"linked folder", "mallory", "", 234, kNoDocument, false, failed}});
}

TEST(Setconf, SyncFolderInAnotherShare) {
    SKYTEST_REQUIRE_SANDBOX();
    const std::string conf = SKYLOFT_PLATFORM_CONF;
    // The part before the last slash is the configuration file's folder, which need not exist yet.
    ASSERT_EQ(skytest::Run({"/bin/mkdir", "-p", conf.substr(0, conf.rfind('/'))}).status, 0);
    // Maps each share name to its place on disk, so that "/Media/dave" is accepted as a local_root
    // beside the usual "/homes" paths.
    WriteFile(conf, R"({"shares": [{"name": "homes", "path": "/home"}, {"name": "Media", "path": "/srv/media"}]})");
    RunCases({
        {"other share", "dave",
         R"({"local_root": "/Media/dave", "size_limit": 0, "upload_limit": 0, "download_limit": 0, "upload": true,
             "download": true, "delete_remote": true, "delete_local": false, "version": 2, "filter_extname": [],
             "filter_path": []})",
         0, R"({ "local_root": "\/Media\/dave", "size_limit": 0, )", true, {}},
    });
}

TEST(Setconf, ArgumentCount) {
    SKYTEST_REQUIRE_SANDBOX();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"setconf"}, std::vector<std::string>{"setconf", "alice", "bob"}}) {
        ProcResult r = RunCtl(args);
        EXPECT_EQ(r.status, 255);
        // rfind with position 0 tries the start alone, so this asks whether the output begins with
        // the usage text.
        EXPECT_EQ(r.out.rfind("Usage:\n", 0), 0u);
    }
}

// The quick sub-commands start without the service client's libraries.
TEST(Setconf, ControllerDoesNotLoadLibcrypto) {
    // ldd also lists libraries that are pulled in by other libraries, so an indirect dependency
    // would show up as well.
    ProcResult r = skytest::Run({"/usr/bin/ldd", CtlPath()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("libcrypto"), std::string::npos) << r.out;
}
