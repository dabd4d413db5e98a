// DropboxFile::Parse over a table of metadata documents. Every row is
// answered without a request: either display paths are taken as they come,
// or the parent folder is already in the path-case cache.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "capture.h"
#include "dropbox_api_v2.h"

namespace {

// One document with the settings it is parsed under. The members after rc have defaults, so
// failure rows can stop at rc.
struct ParseCase {
    const char* what;
    const char* doc;  // nullptr: no document at all
    // Type_Unknow lets the ".tag" member decide; another value is taken as the type, and the tag
    // is then not consulted.
    DropboxFile::Info_Type d_type;
    // When true, the path is the resolved parent of path_lower plus the name; when false, it is
    // path_display as sent.
    bool bCheckPathCase;
    int rc;
    // Expected on success:
    DropboxFile::Info_Type type = DropboxFile::Type_Unknow;
    const char* path = "";
    const char* parent = "";
    long long size = 0;
    // Taken from client_modified and read back through getTime.
    time_t ctime = 0;
    // Taken from server_modified and read back through getCreatedTime, despite that name.
    time_t stime = 0;
    const char* rev = "";
    const char* id = "";
};

// A complete file document, used by the table and by the time zone test. Its times are 100 and
// 1580702706 seconds since 1970.
const char kFile[] =
    R"({".tag":"file","name":"a.txt","id":"id:A1","path_lower":"/photos/a.txt","path_display":"/Photos/a.txt",)"
    R"("size":12,"client_modified":"1970-01-01T00:01:40Z","server_modified":"2020-02-03T04:05:06Z","rev":"015a"})";

// The cache maps "/photos" to "/PHOTOS", a spelling no document uses, so the expected path shows
// its source: "/PHOTOS/Trip" came through the cache, "/Photos/Trip" from path_display. If the
// parent can't be resolved, a deleted entry falls back to path_display and then to path_lower,
// while a folder fails. An offset in a time is ignored: 00:01:40+0200 gives 100, not -7100. A null
// document is -22, and unusable content is -1.
const ParseCase kCases[] = {
    {"folder, display path as sent",
     R"({".tag":"folder","name":"Trip","id":"id:F","path_lower":"/photos/trip","path_display":"/Photos/Trip"})",
     DropboxFile::Type_Unknow, false, 0, DropboxFile::Type_Folder, "/Photos/Trip", "/Photos", 0, 0, 0, "", "id:F"},
    {"folder, parent case from the cache",
     R"({".tag":"folder","name":"Trip","path_lower":"/photos/trip","path_display":"/Photos/Trip"})",
     DropboxFile::Type_Unknow, true, 0, DropboxFile::Type_Folder, "/PHOTOS/Trip", "/PHOTOS", 0, 0, 0, "", ""},
    {"file with every member", kFile, DropboxFile::Type_Unknow, false, 0, DropboxFile::Type_File, "/Photos/a.txt",
     "/Photos", 12, 100, 1580702706, "015a", "id:A1"},
    {"top-level entry has no doubled slash",
     R"({".tag":"folder","name":"A","path_lower":"/a","path_display":"/A"})", DropboxFile::Type_Unknow, true, 0,
     DropboxFile::Type_Folder, "/A", "/", 0, 0, 0, "", ""},
    {"top-level entry, display path as sent",
     R"({".tag":"folder","name":"A","path_lower":"/a","path_display":"/A"})", DropboxFile::Type_Unknow, false, 0,
     DropboxFile::Type_Folder, "/A", "/", 0, 0, 0, "", ""},
    {"given type wins over the tag",
     R"({".tag":"bogus","name":"New","path_lower":"/photos/new","path_display":"/Photos/New"})",
     DropboxFile::Type_Folder, false, 0, DropboxFile::Type_Folder, "/Photos/New", "/Photos", 0, 0, 0, "", ""},
    {"deleted entry", R"({".tag":"deleted","name":"gone","path_lower":"/photos/gone","path_display":"/Photos/gone"})",
     DropboxFile::Type_Unknow, false, 0, DropboxFile::Type_Deleted, "/Photos/gone", "/Photos", 0, 0, 0, "", ""},
    {"deleted entry, unresolvable parent: from path_display",
     R"({".tag":"deleted","name":"x","path_lower":"rel/x","path_display":"/Rel/x"})", DropboxFile::Type_Unknow, true,
     0, DropboxFile::Type_Deleted, "/Rel/x", "/Rel", 0, 0, 0, "", ""},
    {"deleted entry, unresolvable parent: from path_lower",
     R"({".tag":"deleted","name":"x","path_lower":"rel/x"})", DropboxFile::Type_Unknow, true, 0,
     DropboxFile::Type_Deleted, "rel/x", "rel", 0, 0, 0, "", ""},
    {"no path_display, resolving", R"({".tag":"folder","name":"Trip","path_lower":"/photos/trip"})",
     DropboxFile::Type_Unknow, true, 0, DropboxFile::Type_Folder, "/PHOTOS/Trip", "/PHOTOS", 0, 0, 0, "", ""},
    {"time zone offset in the text is not applied",
     R"({".tag":"file","name":"t","path_lower":"/t","path_display":"/t","size":0,)"
     R"("client_modified":"1970-01-01T00:01:40+0200","server_modified":"1970-01-01T00:00:00Z","rev":"1"})",
     DropboxFile::Type_Unknow, false, 0, DropboxFile::Type_File, "/t", "/", 0, 100, 0, "1", ""},
    // Failures
    {"no document", nullptr, DropboxFile::Type_Unknow, false, -22},
    {"not an object", "[1,2]", DropboxFile::Type_Unknow, false, -1},
    {"unknown tag", R"({".tag":"symlink","name":"a","path_lower":"/a","path_display":"/a"})",
     DropboxFile::Type_Unknow, false, -1},
    {"tag not a string", R"({".tag":7,"name":"a","path_lower":"/a","path_display":"/a"})", DropboxFile::Type_Unknow,
     false, -1},
    {"no name", R"({".tag":"folder","path_lower":"/a","path_display":"/a"})", DropboxFile::Type_Unknow, false, -1},
    {"name not a string", R"({".tag":"folder","name":["a"],"path_lower":"/a","path_display":"/a"})",
     DropboxFile::Type_Unknow, false, -1},
    {"no path_lower", R"({".tag":"folder","name":"a","path_display":"/a"})", DropboxFile::Type_Unknow, false, -1},
    {"no path_display, not resolving", R"({".tag":"folder","name":"a","path_lower":"/a"})",
     DropboxFile::Type_Unknow, false, -1},
    {"file without rev",
     R"({".tag":"file","name":"a","path_lower":"/a","path_display":"/a","size":1,)"
     R"("client_modified":"1970-01-01T00:00:00Z","server_modified":"1970-01-01T00:00:00Z"})",
     DropboxFile::Type_Unknow, false, -1},
    {"file with size as text",
     R"({".tag":"file","name":"a","path_lower":"/a","path_display":"/a","size":"1",)"
     R"("client_modified":"1970-01-01T00:00:00Z","server_modified":"1970-01-01T00:00:00Z","rev":"1"})",
     DropboxFile::Type_Unknow, false, -1},
    {"file with size as a fraction",
     R"({".tag":"file","name":"a","path_lower":"/a","path_display":"/a","size":1.5,)"
     R"("client_modified":"1970-01-01T00:00:00Z","server_modified":"1970-01-01T00:00:00Z","rev":"1"})",
     DropboxFile::Type_Unknow, false, -1},
    {"file without client_modified",
     R"({".tag":"file","name":"a","path_lower":"/a","path_display":"/a","size":1,)"
     R"("server_modified":"1970-01-01T00:00:00Z","rev":"1"})",
     DropboxFile::Type_Unknow, false, -1},
    {"error document",
     R"({"error_summary":"path/not_found/..","error":{".tag":"path","path":{".tag":"not_found"}}})",
     DropboxFile::Type_Unknow, false, -1},
    {"error document as a given file", R"({"error_summary":"path/not_found/..","error":{".tag":"path"}})",
     DropboxFile::Type_File, false, -1},
    {"not deleted, unresolvable parent", R"({".tag":"folder","name":"x","path_lower":"rel/x","path_display":"/R/x"})",
     DropboxFile::Type_Unknow, true, -1},
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, Row) {
    const ParseCase& c = GetParam();
    // A std::string must not be built from a null pointer, so the row without a document gets a
    // placeholder text.
    SCOPED_TRACE(std::string(c.what) + ": " + (c.doc ? c.doc : "(none)"));
    DropboxFSM fsm("tok");
    fsm.SetCheckPathCase(c.bCheckPathCase);
    fsm.map_lower_path["/photos"] = "/PHOTOS";
    json_object* doc = c.doc ? json_tokener_parse(c.doc) : nullptr;
    // The parser returns null for malformed text. Without this check a typo in a row would pass
    // for the case that has no document.
    if (c.doc) {
        ASSERT_NE(doc, nullptr);
    }
    DropboxFile entry(&fsm);
    skytest::StderrCapture diag;
    int rc = entry.Parse(doc, c.d_type);
    // Released before the checks, so an assertion that returns early leaks nothing, and the entry
    // is compared after the document is gone: it has to hold its own copies of the strings. json-c
    // accepts null here.
    json_object_put(doc);
    ASSERT_EQ(rc, c.rc) << diag.Text();
    auto messages = diag.Messages();
    // Both markers must appear on failure too, so no early return may skip the closing one.
    EXPECT_TRUE(skytest::Contains(messages, "Start parse") && skytest::Contains(messages, "End parse"));
    EXPECT_EQ(skytest::Contains(messages, "construct fileinfo error"), rc != 0);
    // A failed parse promises nothing about the fields, and the row holds just defaults for them.
    if (rc != 0) return;
    EXPECT_EQ(entry.getType(), c.type);
    EXPECT_STREQ(entry.getFullPath(), c.path);
    // getID returns the display path; the id given by the service is in str_id.
    EXPECT_STREQ(entry.getID(), c.path);
    EXPECT_STREQ(entry.getParentPath(), c.parent);
    EXPECT_EQ(entry.getSize(), c.size);
    EXPECT_EQ(entry.getTime(), c.ctime);
    // The same client time in milliseconds: 100 seconds become 100000.
    EXPECT_EQ(entry.getModifiedTimeMS(), static_cast<long long>(c.ctime) * 1000);
    EXPECT_EQ(entry.getCreatedTime(), c.stime);
    EXPECT_EQ(entry.str_rev, c.rev);
    EXPECT_EQ(entry.str_id, c.id);
    EXPECT_EQ(entry.isFolder(), c.type == DropboxFile::Type_Folder);
    // Folders count as regular files here; among the types in the table, deleted entries alone do
    // not.
    EXPECT_EQ(entry.isRegularFile(), c.type != DropboxFile::Type_Deleted);
}

// The tests are numbered by position in kCases, so a row inserted in the middle renames those
// after it.
INSTANTIATE_TEST_SUITE_P(Documents, ParseTable, ::testing::ValuesIn(kCases));

// The times are UTC whatever zone the process runs in.
TEST(ParseTime, IndependentOfTimeZone) {
    // In POSIX zone strings the sign is reversed: "JST-9" is nine hours ahead of UTC. Read as
    // local time there, 00:01:40 would come out as -32300 instead of 100. The last zone has
    // daylight saving time in February, when the server time of kFile falls, and the second does
    // not.
    const char* zones[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "JST-9", "NZST-12NZDT,M9.5.0,M4.1.0/3"};
    for (const char* zone : zones) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        // Makes the C library take up the changed TZ for this process.
        tzset();
        DropboxFSM fsm;
        fsm.SetCheckPathCase(false);
        json_object* doc = json_tokener_parse(kFile);
        DropboxFile entry(&fsm);
        skytest::StderrCapture diag;
        ASSERT_EQ(entry.Parse(doc, DropboxFile::Type_Unknow), 0);
        json_object_put(doc);
        EXPECT_EQ(entry.getTime(), 100);
        EXPECT_EQ(entry.getCreatedTime(), 1580702706);
    }
    // The zone is process-wide, so later tests would otherwise run in the last one of the list.
    unsetenv("TZ");
    tzset();
}

// The path-case check is on by default, so the path comes from the cached parent and the name. A
// missing path_display is then no failure, but it is still reported together with the lower path
// of the entry.
TEST(ParseDiag, MissingDisplayPathIsReported) {
    DropboxFSM fsm;
    fsm.map_lower_path["/photos"] = "/Photos";
    json_object* doc = json_tokener_parse(R"({".tag":"folder","name":"T","path_lower":"/photos/t"})");
    DropboxFile entry(&fsm);
    skytest::StderrCapture diag;
    EXPECT_EQ(entry.Parse(doc, DropboxFile::Type_Unknow), 0);
    json_object_put(doc);
    EXPECT_TRUE(skytest::Contains(diag.Messages(), "Type Error path_display")) << diag.Text();
    EXPECT_TRUE(skytest::Contains(diag.Messages(), "lower_path /photos/t"));
}

}  // namespace
