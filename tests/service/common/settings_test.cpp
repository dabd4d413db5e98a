// The settings record: defaults, reading documents member by member,
// setting.json on disk (also hostile ones), and writing it back. Runs in
// the sandbox: the users' home folders and the platform's shares are real.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "capture.h"
#include "harness.h"
#include "onedrive_setting.h"
#include "skyloft_config.h"

using skytest::Contains;
using skytest::StderrCapture;
using Lines = std::vector<std::string>;

namespace {

// A std::set iterates in byte order, so the text is the same whatever order the document gave its
// entries in: z, a, z, B becomes [B,a,z]. An empty set gives [].
std::string Join(const std::set<std::string>& set) {
    std::string out;
    for (const std::string& s : set) out += (out.empty() ? "" : ",") + s;
    return "[" + out + "]";
}

// Every field on one line, so a failing row shows the whole record.
std::string Describe(const Onedrive_Setting& s) {
    // A std::string must not be built from a null pointer, and both root fields may be null before
    // SetDefault or SetJson has filled them.
    auto str = [](const char* p) { return std::string(p ? p : "(null)"); };
    // iDeleteGuard is not part of this line, so a comparison of two records through it says
    // nothing about the guard; the DeleteGuard test asks for that value separately.
    return "root=" + str(s.pszLocalRoot) + " path=" + str(s.pszLocalRootPath) +
           " size=" + std::to_string(s.iFileSizeLimit) + " up=" + std::to_string(s.iUploadLimit) +
           " down=" + std::to_string(s.iDownloadLimit) + " U=" + std::to_string(s.bEnableUpload) +
           " D=" + std::to_string(s.bEnableDownload) + " delR=" + std::to_string(s.bDeleteRemote) +
           " delL=" + std::to_string(s.bDeleteLocal) + " v=" + std::to_string(s.iVersion) +
           " ext=" + Join(s.listExExtendName) + " user=" + Join(s.listUserDefExtendName) +
           " paths=" + Join(s.listExPath);
}

// Throws when the text does not parse, so that a typo in a test document cannot pass for a refusal
// by SetJson. The document is released before the caller looks at the record.
int SetJsonText(Onedrive_Setting& s, const std::string& text) {
    json_object* doc = json_tokener_parse(text.c_str());
    if (!doc) throw std::runtime_error("test document is not JSON: " + text);
    int rc = s.SetJson(doc);
    json_object_put(doc);
    return rc;
}

// When GetJson leaves no document the result is "", and json_object_put does nothing on null. The
// text belongs to the document, so it is copied before the document is released.
std::string GetJsonText(Onedrive_Setting& s, int* rc = nullptr) {
    json_object* doc = nullptr;
    int r = s.GetJson(&doc);
    if (rc) *rc = r;
    std::string text = doc ? json_object_to_json_string(doc) : "";
    json_object_put(doc);
    return text;
}

// A record that differs from every document below in every field.
void Previous(Onedrive_Setting& s) {
    // delete_remote may be left out because it is not needed while upload is false. ASSERT_EQ
    // leaves only this helper when it fails; the calling test goes on.
    ASSERT_EQ(SetJsonText(s, R"({"local_root": "/homes/bob/old", "size_limit": 1, "upload_limit": 2,
        "download_limit": 3, "upload": false, "download": true, "delete_local": true, "version": 7,
        "filter_extname": ["old"], "user_def_extname": ["old"], "filter_path": ["/old"]})"),
              0);
}

// What Describe gives after Previous. root is the path as the document names it, inside a share;
// path is the absolute one it resolves to, so /homes/bob/old becomes /home/bob/old.
const char kPrevious[] =
    "root=/homes/bob/old path=/home/bob/old size=1 up=2 down=3 U=0 D=1 delR=0 delL=1 v=7 "
    "ext=[old] user=[old] paths=[/old]";

std::string Doc(const std::string& members) { return "{" + members + "}"; }

// kHead and kFlags end in a comma and need a member after them; kLists has none and comes last.
// Joined in that order inside Doc they make a complete document without a version.
const char kHead[] = R"("local_root": "/homes/alice/sync", "size_limit": 100, "upload_limit": 10, "download_limit": 20, )";
const char kFlags[] = R"("upload": true, "download": true, "delete_remote": true, "delete_local": true, )";
const char kLists[] = R"("filter_extname": ["tmp", "bak"], "user_def_extname": ["x"], "filter_path": ["/a"])";
// The start of the Describe line for kHead with kFlags. It ends in a space, and the rows append
// the version and the three lists.
const char kNew[] =
    "root=/homes/alice/sync path=/home/alice/sync size=100 up=10 down=20 U=1 D=1 delR=1 delL=1 ";

// Must run before the call under test, since the shares listed here decide which absolute paths
// have a name inside a share. The folder is made first, from the path up to its last slash.
void WritePlatformShares(const std::string& json) {
    const std::string conf = SKYLOFT_PLATFORM_CONF;
    skytest::Run({"/bin/mkdir", "-p", conf.substr(0, conf.rfind('/'))});
    skytest::WriteFile(conf, json);
}

}  // namespace

TEST(Settings, DefaultsForAUser) {
    SKYTEST_REQUIRE_SANDBOX();
    Onedrive_Setting s;
    // These three show what SetDefault touches: the limit of 5 and the path /keep survive, while
    // version 9 becomes 2.
    s.iUploadLimit = 5;
    s.listExPath.insert("/keep");
    s.iVersion = 9;
    StderrCapture cap;
    ASSERT_EQ(s.SetDefault("alice"), 0) << cap.Text();
    // GetLocalRoot gives the absolute path, not the /homes name that goes into the document.
    EXPECT_STREQ(s.GetLocalRoot(), "/home/alice/skyloft-dropbox");
    EXPECT_TRUE(Contains(cap.Messages(), "Get realpath /home/alice/skyloft-dropbox"));
    EXPECT_EQ(Describe(s),
              "root=/homes/alice/skyloft-dropbox path=/home/alice/skyloft-dropbox size=0 up=5 down=0 U=1 D=1 "
              "delR=0 delL=0 v=2 ext=[] user=[] paths=[/keep]")
        << "limits and lists stay";

    // An untouched record shows the full default document. json-c writes each slash as \/, empty
    // lists appear as empty arrays, and no delete_guard is written because none was given.
    Onedrive_Setting fresh;
    ASSERT_EQ(fresh.SetDefault("bob"), 0);
    EXPECT_EQ(GetJsonText(fresh),
              R"({ "local_root": "\/homes\/bob\/skyloft-dropbox", "size_limit": 0, "upload_limit": 0, )"
              R"("download_limit": 0, "upload": true, "download": true, "delete_remote": false, )"
              R"("delete_local": false, "version": 2, "filter_extname": [ ], "user_def_extname": [ ], )"
              R"("filter_path": [ ] })");
}

TEST(Settings, DefaultsRefusedForUsersWithoutAHome) {
    SKYTEST_REQUIRE_SANDBOX();
    // Besides users without a home there are names that would lead elsewhere if pasted into a
    // path: alice/../bob would end in bob's home, and the empty name in the folder above all
    // homes.
    for (const char* user : {"nohome", "nosuchuser", "..", "alice/../bob", ""}) {
        Onedrive_Setting s;
        StderrCapture cap;
        EXPECT_EQ(s.SetDefault(user), -22) << user;
        EXPECT_TRUE(Contains(cap.Messages(), std::string("Get Get_Share_Path_Adv ") + user + " error")) << cap.Text();
        // A refused user leaves the record without a sync folder, which is the state in which
        // GetJson refuses to build a document.
        EXPECT_EQ(s.pszLocalRoot, nullptr);
    }
}

TEST(Settings, DefaultsRefusedWhenTheHomeIsInNoShare) {
    SKYTEST_REQUIRE_SANDBOX();
    // The only share is /srv/Public, so alice's home exists but has no name inside a share. The
    // error therefore comes from the step after the home lookup, as its different message shows.
    WritePlatformShares(R"({"shares": [{"name": "Public", "path": "/srv/Public"}]})");
    Onedrive_Setting s;
    StderrCapture cap;
    EXPECT_EQ(s.SetDefault("alice"), -22);
    EXPECT_TRUE(Contains(cap.Messages(), "Get_Virtual_Path_From_Abs_Path /home/alice error")) << cap.Text();
}

TEST(Settings, NoDocumentWithoutASyncFolder) {
    Onedrive_Setting s;
    StderrCapture cap;
    // A non-null start value proves that GetJson sets the pointer on failure too. Callers such as
    // GetJsonText release whatever it holds without looking at the result, and a leftover value
    // would be freed there.
    json_object* doc = reinterpret_cast<json_object*>(&s);  // must be overwritten
    EXPECT_EQ(s.GetJson(&doc), -22);
    EXPECT_EQ(doc, nullptr);
    EXPECT_TRUE(Contains(cap.Messages(), "Null param"));
    EXPECT_EQ(s.SetJson(nullptr), -22);
}

// Each row applies one document over the record made by Previous and compares the whole record. A
// refusal does not roll back: members stored before the failing one keep their new values and the
// later ones their old values, so the expected records also pin the order in which members are
// stored.
TEST(Settings, DocumentsAreReadMemberByMember) {
    SKYTEST_REQUIRE_SANDBOX();
    // The order shows in the failing rows. With upload_limit out of range, size is already 100 but
    // up is still 2. With filter_path missing, ext is already [e] but the version stays 7, so the
    // version is stored after the lists. A local_root that cannot be resolved has replaced root
    // while path still points to the old folder.
    struct Case {
        const char* what;
        // Values are converted as json-c converts them: "100" reads as 100, 10.9 as 10 and 1 as
        // true. List elements of other types are kept as their text, so 1 and true become strings,
        // while a null element is skipped with a message.
        std::string doc;
        // Range errors are refused, not clipped or wrapped. 3000000000 exceeds the 32-bit maximum
        // 2147483647, and version -4294967296 would become 0 if cut to 32 bits. A negative
        // size_limit is refused, but upload_limit takes values down to -2147483648.
        int rc;
        // The delete flags depend on the direction flags. With download off, delete_local ends as
        // 0 even when the document says true; with upload off, delete_remote may be missing. If
        // delete_local is needed but missing, neither delete flag changes, although upload and
        // download already have.
        std::string record;  // "" : unchanged
        Lines diag;          // these lines appear, in this order
    };
    // A missing version is no error here and is stored as 0, replacing the 7 from Previous.
    // user_def_extname is optional as well: missing or not an array, it empties the list.
    const std::string full = Doc(std::string(kHead) + kFlags + R"("version": 2, )" + kLists);
    // In the nested row a path is dropped when, with a slash added, it starts with a kept path and
    // its slash. So a/b, a/b/c and a/ fall under a, while ab, "a b" and a-c stay. The last two
    // sort between a and a/b, so comparing neighbours alone would miss a/b; the messages show all
    // paths under a reported before "a b" is reached.
    const Case cases[] = {
        {"complete", full, 0, std::string(kNew) + "v=2 ext=[bak,tmp] user=[x] paths=[/a]", {"Filter /a/"}},
        {"no version", Doc(std::string(kHead) + kFlags + kLists), 0,
         std::string(kNew) + "v=0 ext=[bak,tmp] user=[x] paths=[/a]", {}},
        {"download off: delete_local ignored",
         Doc(std::string(kHead) + R"("upload": true, "download": false, "delete_remote": true, "delete_local": true, )" + kLists),
         0, "root=/homes/alice/sync path=/home/alice/sync size=100 up=10 down=20 U=1 D=0 delR=1 delL=0 v=0 "
            "ext=[bak,tmp] user=[x] paths=[/a]", {}},
        {"upload off: delete_remote not needed",
         Doc(std::string(kHead) + R"("upload": false, "download": true, "delete_local": false, )" + kLists), 0,
         "root=/homes/alice/sync path=/home/alice/sync size=100 up=10 down=20 U=0 D=1 delR=0 delL=0 v=0 "
         "ext=[bak,tmp] user=[x] paths=[/a]", {}},
        {"nested filter paths",
         Doc(std::string(kHead) + kFlags + R"("filter_extname": [], "filter_path": ["a/b/c", "ab", "a", "a/b", "a b", "a-c", "b/c", "b", "a/"])"),
         0, std::string(kNew) + "v=0 ext=[] user=[] paths=[a,a b,a-c,ab,b]",
         {"Filter a/", "Sub Filter a//", "Sub Filter a/b/", "Sub Filter a/b/c/", "Filter a b/", "Filter a-c/",
          "Filter ab/", "Filter b/", "Sub Filter b/c/"}},
        {"duplicates collapse and sort",
         Doc(std::string(kHead) + kFlags + R"("filter_extname": ["z", "a", "z", "B"], "user_def_extname": ["q", "q"], "filter_path": ["/y", "/x", "/y"])"),
         0, std::string(kNew) + "v=0 ext=[B,a,z] user=[q] paths=[/x,/y]", {}},
        {"user_def_extname not an array",
         Doc(std::string(kHead) + kFlags + R"("filter_extname": [], "user_def_extname": "x", "filter_path": [])"),
         0, std::string(kNew) + "v=0 ext=[] user=[] paths=[]", {}},
        {"elements of other types", Doc(std::string(kHead) + kFlags +
             R"("filter_extname": [1, null, true, {"k": 1}, "s"], "filter_path": [[], "/p"])"),
         0, std::string(kNew) + "v=0 ext=[1,s,true,{ \"k\": 1 }] user=[] paths=[/p,[ ]]",
         {"Load filter_extname element 0 is not a string"}},
        {"numbers given as text and booleans as numbers",
         Doc(R"("local_root": "/homes/alice/sync", "size_limit": "100", "upload_limit": 10.9, "download_limit": "20", "upload": 1, "download": 1, "delete_remote": 1, "delete_local": 1, )" + std::string(kLists)),
         0, std::string(kNew) + "v=0 ext=[bak,tmp] user=[x] paths=[/a]", {}},
        {"missing filter_path", Doc(std::string(kHead) + kFlags + R"("version": 2, "filter_extname": ["e"])"), -22,
         std::string(kNew) + "v=7 ext=[e] user=[] paths=[/old]", {"Load filter_path error"}},
        {"filter_extname not an array", Doc(std::string(kHead) + kFlags + R"("filter_extname": "tmp", "filter_path": [])"),
         -22, std::string(kNew) + "v=7 ext=[old] user=[old] paths=[/old]", {"Load filter_extname error"}},
        {"missing delete_local", Doc(std::string(kHead) + R"("upload": true, "download": true, "delete_remote": true, )" + kLists),
         -22, "root=/homes/alice/sync path=/home/alice/sync size=100 up=10 down=20 U=1 D=1 delR=0 delL=1 v=7 "
              "ext=[old] user=[old] paths=[/old]", {"Load delete_local error"}},
        {"missing local_root", Doc(R"("size_limit": 5)"), -22, "", {"Load local_root error"}},
        {"not an object", "[1, 2]", -22, "", {"Load local_root error"}},
        {"local_root outside every share", Doc(R"("local_root": "/nowhere/x", "size_limit": 5)"), -22,
         "root=/nowhere/x path=/home/bob/old size=1 up=2 down=3 U=0 D=1 delR=0 delL=1 v=7 ext=[old] user=[old] paths=[/old]",
         {"Get_Abs_Path_From_Virtual_Path /nowhere/x error"}},
        {"local_root with ..", Doc(R"("local_root": "/homes/alice/../bob")"), -22,
         "root=/homes/alice/../bob path=/home/bob/old size=1 up=2 down=3 U=0 D=1 delR=0 delL=1 v=7 ext=[old] user=[old] paths=[/old]",
         {"Get_Abs_Path_From_Virtual_Path /homes/alice/../bob error"}},
        {"local_root a number", Doc(R"("local_root": 5)"), -22,
         "root=5 path=/home/bob/old size=1 up=2 down=3 U=0 D=1 delR=0 delL=1 v=7 ext=[old] user=[old] paths=[/old]",
         {"Get_Abs_Path_From_Virtual_Path 5 error"}},
        {"upload_limit above 32 bits", Doc(R"("local_root": "/homes/alice/sync", "size_limit": 100, "upload_limit": 3000000000)"),
         -22, "root=/homes/alice/sync path=/home/alice/sync size=100 up=2 down=3 U=0 D=1 delR=0 delL=1 v=7 "
              "ext=[old] user=[old] paths=[/old]", {"Load upload_limit out of range"}},
        {"negative size_limit", Doc(R"("local_root": "/homes/alice/sync", "size_limit": -1)"), -22,
         "root=/homes/alice/sync path=/home/alice/sync size=1 up=2 down=3 U=0 D=1 delR=0 delL=1 v=7 "
         "ext=[old] user=[old] paths=[/old]", {"Load size_limit out of range"}},
        {"size_limit beyond 64 bits", Doc(R"("local_root": "/homes/alice/sync", "size_limit": 18446744073709551615)"), -22,
         "root=/homes/alice/sync path=/home/alice/sync size=1 up=2 down=3 U=0 D=1 delR=0 delL=1 v=7 "
         "ext=[old] user=[old] paths=[/old]", {"Load size_limit out of range"}},
        {"size_limit a huge double", Doc(R"("local_root": "/homes/alice/sync", "size_limit": 1e300)"), -22,
         "root=/homes/alice/sync path=/home/alice/sync size=1 up=2 down=3 U=0 D=1 delR=0 delL=1 v=7 "
         "ext=[old] user=[old] paths=[/old]", {"Load size_limit out of range"}},
        {"version out of range", Doc(std::string(kHead) + kFlags + R"("version": -4294967296, )" + kLists), -22,
         std::string(kNew) + "v=7 ext=[bak,tmp] user=[x] paths=[/a]", {"Load version out of range"}},
        {"largest values", Doc(R"("local_root": "/homes/alice/sync", "size_limit": 9223372036854775807, "upload_limit": -2147483648, "download_limit": 2147483647, "upload": false, "download": false, "version": 2, "filter_extname": [], "filter_path": [])"),
         0, "root=/homes/alice/sync path=/home/alice/sync size=9223372036854775807 up=-2147483648 down=2147483647 "
            "U=0 D=0 delR=0 delL=0 v=2 ext=[] user=[] paths=[]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Onedrive_Setting s;
        // A new record for each row, so that nothing stored by an earlier document can satisfy a
        // later row.
        Previous(s);
        StderrCapture cap;
        json_object* doc = json_tokener_parse(c.doc.c_str());
        ASSERT_NE(doc, nullptr) << c.doc;
        EXPECT_EQ(s.SetJson(doc), c.rc);
        json_object_put(doc);
        // Read after the document is released, so the record must hold its own copies of the
        // strings.
        EXPECT_EQ(Describe(s), c.record.empty() ? std::string(kPrevious) : c.record);
        EXPECT_TRUE(skytest::HasRun(cap.Messages(), c.diag)) << cap.Text();
    }
}

TEST(Settings, DocumentLayout) {
    SKYTEST_REQUIRE_SANDBOX();
    Onedrive_Setting s;
    ASSERT_EQ(SetJsonText(s, Doc(std::string(kHead) + kFlags + R"("version": 2, )" + kLists)), 0);
    // The exact text pins the member order and the spacing too. The extensions went in as tmp, bak
    // and come out sorted, as bak, tmp.
    EXPECT_EQ(GetJsonText(s),
              R"({ "local_root": "\/homes\/alice\/sync", "size_limit": 100, "upload_limit": 10, "download_limit": 20, )"
              R"("upload": true, "download": true, "delete_remote": true, "delete_local": true, "version": 2, )"
              R"("filter_extname": [ "bak", "tmp" ], "user_def_extname": [ "x" ], "filter_path": [ "\/a" ] })");
}

// The guard on mass deletions: absent means the daemon's own rule, and only
// a value that was given is written back.
TEST(Settings, DeleteGuard) {
    SKYTEST_REQUIRE_SANDBOX();
    const std::string base = std::string(kHead) + kFlags + R"("version": 2, )" + kLists;
    struct Case {
        const char* what;
        // Starts with a comma because it follows kLists, the last part of the base document.
        std::string member;  // added to a complete document
        int rc;
        int64_t guard;
        std::string written;  // what GetJson ends with
    };
    // Zero is a value of its own, kept and written back, not a synonym for absent. A negative or
    // oversized guard refuses the document and leaves the guard as it was.
    const Case cases[] = {
        {"absent", "", 0, Onedrive_Setting::kDeleteGuardDefault, R"("filter_path": [ "\/a" ] })"},
        {"off", R"(, "delete_guard": 0)", 0, 0, R"("delete_guard": 0 })"},
        {"a number of entries", R"(, "delete_guard": 2500)", 0, 2500, R"("delete_guard": 2500 })"},
        {"negative", R"(, "delete_guard": -1)", -22, 7, ""},
        {"a huge double", R"(, "delete_guard": 1e300)", -22, 7, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Onedrive_Setting s;
        // No row's document holds 7, so finding it afterwards means the member was refused. The
        // absent row must replace it with the default, so a guard from an earlier document does
        // not linger.
        s.iDeleteGuard = 7;
        EXPECT_EQ(SetJsonText(s, Doc(base + c.member)), c.rc);
        EXPECT_EQ(s.GetDeleteGuard(), c.guard);
        const std::string text = GetJsonText(s);
        if (!c.written.empty()) {
            // Compares only the end of the text. The smaller of the two lengths is subtracted, so
            // a text shorter than the expected ending starts at 0 and fails the comparison instead
            // of making substr throw.
            EXPECT_EQ(text.substr(text.size() - std::min(text.size(), c.written.size())), c.written) << text;
        }
    }
}

TEST(Settings, LoadingFiles) {
    SKYTEST_REQUIRE_SANDBOX();
    const std::string dir = skytest::TempDir();
    const std::string valid = Doc(std::string(kHead) + kFlags + R"("version": 2, )" + kLists);
    const std::string loaded = std::string(kNew) + "v=2 ext=[bak,tmp] user=[x] paths=[/a]";
    struct Case {
        const char* what;
        std::string content;  // written to the file, unless special
        // Four outcomes: 0 for a usable file, -1 for a version below 2, -22 for a document SetJson
        // refuses, and -2 for a file that gives no document. With -1 the record is already filled
        // from the file; with -2 it is untouched.
        int rc;
        std::string record;   // "" : unchanged
        std::string diag;     // "" : none required
    };
    // White space may surround the document, but nothing else may follow it. The NUL row needs
    // Load to judge the file by its length, since a C string would end before the junk. The deep
    // row has 10000 levels, far beyond json-c's default nesting limit. Version 3 is accepted like
    // version 2.
    const Case cases[] = {
        {"current version", valid, 0, loaded, ""},
        {"white space around", "\n\t " + valid + "\n\n", 0, loaded, ""},
        {"no version", Doc(std::string(kHead) + kFlags + kLists), -1,
         std::string(kNew) + "v=0 ext=[bak,tmp] user=[x] paths=[/a]", ""},
        {"version 1", Doc(std::string(kHead) + kFlags + R"("version": 1, )" + kLists), -1,
         std::string(kNew) + "v=1 ext=[bak,tmp] user=[x] paths=[/a]", ""},
        {"a newer version", Doc(std::string(kHead) + kFlags + R"("version": 3, )" + kLists), 0,
         std::string(kNew) + "v=3 ext=[bak,tmp] user=[x] paths=[/a]", ""},
        {"unusable member", Doc(R"("local_root": "/nowhere")"), -22,
         "root=/nowhere path=/home/bob/old size=1 up=2 down=3 U=0 D=1 delR=0 delL=1 v=7 ext=[old] user=[old] paths=[/old]",
         "Get_Abs_Path_From_Virtual_Path /nowhere error"},
        {"truncated", valid.substr(0, valid.size() / 2), -2, "", "not a JSON document"},
        {"empty", "", -2, "", "not a JSON document"},
        {"two documents", valid + valid, -2, "", "not a JSON document"},
        {"text after a NUL", valid + std::string(1, '\0') + "junk", -2, "", "not a JSON document"},
        {"nested too deep", std::string(10000, '[') + std::string(10000, ']'), -2, "", "not a JSON document"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir + "/setting.json";
        // The rows share one path, and each write replaces the previous row's content.
        skytest::WriteFile(path, c.content);
        Onedrive_Setting s;
        Previous(s);
        StderrCapture cap;
        EXPECT_EQ(s.Load(path.c_str()), c.rc);
        EXPECT_EQ(Describe(s), c.record.empty() ? std::string(kPrevious) : c.record);
        if (!c.diag.empty()) {
            EXPECT_NE(cap.Text().find(c.diag), std::string::npos) << cap.Text();
        }
    }
}

// setting.json sits in a folder its user controls and root reads it: what
// the user puts at its place must neither be followed, nor hang the
// reader, nor be read whole when it is huge.
TEST(Settings, HostileFilesAreRefused) {
    SKYTEST_REQUIRE_SANDBOX();
    const std::string dir = skytest::TempDir();
    const std::string valid = Doc(std::string(kHead) + kFlags + R"("version": 2, )" + kLists);
    // The link's target is a valid document, so the refusal of link.json comes from the link and
    // not from what it leads to.
    skytest::WriteFile(dir + "/root-only.json", valid, 0600);
    ASSERT_EQ(symlink((dir + "/root-only.json").c_str(), (dir + "/link.json").c_str()), 0);
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(mkfifo((dir + "/fifo.json").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir + "/dir.json").c_str(), 0755), 0);
    // 50 MB of valid JSON: an exclusion list no one would write.
    std::string huge = Doc(std::string(kHead) + kFlags + R"("filter_extname": [], "filter_path": [)");
    // Doc closed the object behind the open array; removing that brace lets the loop append
    // entries. Each entry is named after the current length, which keeps growing, so no two are
    // equal.
    huge.pop_back();
    while (huge.size() < 50u * 1000 * 1000) huge += "\"/p" + std::to_string(huge.size()) + "\",";
    // The last entry has no comma after it, then the array and the object are closed. The file
    // stays valid JSON, so only its size can be the reason to refuse it.
    huge += "\"/end\"]}";
    skytest::WriteFile(dir + "/huge.json", huge);
    struct Case {
        const char* name;
        std::string diag;
    };
    const Case cases[] = {
        {"link.json", "symbolic link refused"}, {"fifo.json", "not a regular file"},
        {"dir.json", "not a regular file"},     {"huge.json", "File too large"},
        {"missing.json", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Onedrive_Setting s;
        Previous(s);
        StderrCapture cap;
        auto start = std::chrono::steady_clock::now();
        // All of these give the same -2 as a missing file; only the message tells them apart.
        EXPECT_EQ(s.Load((dir + "/" + c.name).c_str()), -2);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(Describe(s), kPrevious);
        if (c.diag.empty()) {
            EXPECT_EQ(cap.Text(), "") << "a missing file is no news";
        } else {
            EXPECT_NE(cap.Text().find(c.diag), std::string::npos) << cap.Text();
        }
    }
}

TEST(Settings, SaveWritesWhatLoadReads) {
    SKYTEST_REQUIRE_SANDBOX();
    const std::string dir = skytest::TempDir();
    const std::string path = dir + "/setting.json";
    Onedrive_Setting s;
    // /x/y lies under /x and is dropped on reading, so only /x reaches the file.
    ASSERT_EQ(SetJsonText(s, Doc(std::string(kHead) + kFlags + R"("version": 2, "filter_extname": ["b", "a"], "filter_path": ["/x", "/x/y"])")), 0);
    StderrCapture cap;
    ASSERT_EQ(s.Save(path.c_str()), 0);
    json_object* doc = nullptr;
    ASSERT_EQ(s.GetJson(&doc), 0);
    const std::string pretty = json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PRETTY);
    json_object_put(doc);
    // The file holds exactly json-c's pretty form, with no newline added at the end.
    EXPECT_EQ(skytest::ReadFile(path), pretty);
    EXPECT_NE(cap.Text().find("]->\t" + pretty + "\n"), std::string::npos) << "the document is shown";

    Onedrive_Setting back;
    // Load gives 0 only because the saved document carries version 2; a lower one would give -1
    // here.
    ASSERT_EQ(back.Load(path.c_str()), 0);
    EXPECT_EQ(Describe(back), Describe(s));
}

TEST(Settings, SaveRefusals) {
    SKYTEST_REQUIRE_SANDBOX();
    const std::string dir = skytest::TempDir();
    Onedrive_Setting empty;
    StderrCapture cap;
    EXPECT_EQ(empty.Save((dir + "/a.json").c_str()), -22);
    // GetJson's complaint comes first and Save's own follows. The document is built before
    // anything is created, so the refusal leaves no file behind.
    EXPECT_TRUE(skytest::HasRun(cap.Messages(), {"Null param", "Get Json Error"})) << cap.Text();
    EXPECT_FALSE(skytest::Exists(dir + "/a.json"));
    Onedrive_Setting s;
    ASSERT_EQ(s.SetDefault("alice"), 0);
    EXPECT_EQ(s.Save(nullptr), -22);
    // A link at the file's place is replaced, never written through.
    skytest::WriteFile(dir + "/target", "keep");
    ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/link.json").c_str()), 0);
    ASSERT_EQ(s.Save((dir + "/link.json").c_str()), 0);
    EXPECT_EQ(skytest::ReadFile(dir + "/target"), "keep");
    // lstat looks at the name itself; stat would follow a surviving link and report the regular
    // file behind it.
    struct stat st;
    ASSERT_EQ(lstat((dir + "/link.json").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}
