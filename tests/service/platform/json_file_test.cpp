// Reading and atomically writing JSON files.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <dirent.h>

#include "harness.h"
#include "plinth.h"

using namespace skytest;

namespace {

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    // A folder that cannot be opened leaves d null, which ends the loop at once and gives an empty
    // list.
    for (dirent* e; d && (e = readdir(d));)
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    if (d) closedir(d);
    return out;
}

}  // namespace

TEST(JsonFile, ReadsOnlyWholeRegularDocuments) {
    SKYTEST_REQUIRE_SANDBOX();
    const std::string dir = TempDir();
    struct Case {
        const char* content;
        bool parses;
    };
    // White space around a document is accepted, but a second value or stray text after it is not:
    // "{} {}" fails although each half would parse. A bare string is a valid document too.
    const Case cases[] = {
        {"{\"a\": 1}", true}, {"  [1, 2]\n", true}, {"", false},       {"{\"a\": 1", false},
        {"{} {}", false},     {"{} x", false},      {"nul\0l", false}, {"\"s\"", true},
    };
    for (const Case& c : cases) {
        WriteFile(dir + "/f.json", c.content);
        json_object* o = Json_From_File((dir + "/f.json").c_str());
        EXPECT_EQ(o != nullptr, c.parses) << "'" << c.content << "'";
        Json_Free(o);
    }
    EXPECT_EQ(Json_From_File((dir + "/missing").c_str()), nullptr);
    // Nobody writes to this pipe, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    EXPECT_EQ(Json_From_File((dir + "/fifo").c_str()), nullptr) << "a pipe is refused, not waited on";
    EXPECT_EQ(Json_From_File(dir.c_str()), nullptr);
}

TEST(JsonFile, WriteReplacesAtomicallyAndKeepsModeAndOwner) {
    SKYTEST_REQUIRE_SANDBOX();
    const std::string dir = TempDir();
    const std::string path = dir + "/list.json";
    // The mode and the owner set next differ from what a newly created file would normally get, so
    // a replacement that failed to carry them over would be noticed.
    WriteFile(path, "{\"old\": true}", 0640);
    ASSERT_EQ(chown(path.c_str(), Uid("alice"), Gid("alice")), 0);
    json_object* doc = Json_From_String("{\"user\": [\"alice\"]}");
    ASSERT_EQ(Json_To_File(path.c_str(), doc), 0);
    Json_Free(doc);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, Uid("alice"));
    json_object* back = Json_From_File(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(json_object_to_json_string_ext(back, JSON_C_TO_STRING_PLAIN), "{\"user\":[\"alice\"]}");
    Json_Free(back);
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"list.json"}) << "no temporary file left";
}

TEST(JsonFile, FullDiskLeavesOldFileIntact) {
    SKYTEST_REQUIRE_SANDBOX();
    const std::string dir = TempDir();
    // The size limit makes writing fail for lack of space while the small original still fits.
    ASSERT_EQ(mount("tiny", dir.c_str(), "tmpfs", 0, "size=64k"), 0);
    const std::string path = dir + "/userlist.json";
    WriteFile(path, "{\"user\": [\"alice\"]}");
    json_object* big = Json_Dict_Init();
    json_object* list = Json_List_Init();
    // The names alone come to 168890 bytes, four letters plus one to five digits each, so the text
    // cannot fit in 64 KiB.
    for (int i = 0; i < 20000; ++i) Json_List_Add_Str(list, ("user" + std::to_string(i)).c_str());
    // The list now belongs to big, so freeing big below frees both.
    Json_Dict_Add_List(big, "user", list);
    EXPECT_EQ(Json_To_File(path.c_str(), big), -ENOSPC);
    Json_Free(big);
    // The old content must survive a failed write, and the next check shows that no partly written
    // file stays behind.
    EXPECT_EQ(ReadFile(path), "{\"user\": [\"alice\"]}");
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"userlist.json"});
    umount(dir.c_str());
}

TEST(JsonHelpers, TypeChecksAndOwnership) {
    json_object* doc = Json_From_String("{\"user\": \"x\", \"list\": [\"a\", 1]}");
    ASSERT_NE(doc, nullptr);
    json_object* list = nullptr;
    EXPECT_NE(Json_Dict_Find_List(doc, "user", &list), 0) << "a string is not a list";
    EXPECT_NE(Json_Dict_Find_List(doc, "none", &list), 0);
    // The list is still part of doc and must not be freed separately; it goes when doc does.
    ASSERT_EQ(Json_Dict_Find_List(doc, "list", &list), 0);
    EXPECT_EQ(Json_List_Size(list), 2);
    EXPECT_STREQ(Json_Get_String(Json_List_Child(list, 0)), "a");
    // The element is the number 1, which is not converted to text. An index out of range gives
    // null as well, and the size of something that is not a list is 0.
    EXPECT_EQ(Json_Get_String(Json_List_Child(list, 1)), nullptr);
    EXPECT_EQ(Json_List_Child(list, 5), nullptr);
    EXPECT_EQ(Json_List_Size(doc), 0);
    json_object* arr = Json_From_String("[]");
    EXPECT_NE(Json_Dict_Add_Dict(arr, "k", Json_Dict_Init()), 0) << "only objects take members";
    // A null child is accepted and written out as a JSON null.
    EXPECT_EQ(Json_Dict_Add_Dict(doc, "info", nullptr), 0);
    EXPECT_STREQ(json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PLAIN),
                 "{\"user\":\"x\",\"list\":[\"a\",1],\"info\":null}");
    Json_Free(arr);
    Json_Free(doc);
    Json_Free(nullptr);
}
