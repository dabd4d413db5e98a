// The list of enabled users: check_enable, enable and disable as the NAS
// runs them, against hand-written list files, bad input and concurrency.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "harness.h"
#include "plinth.h"

using namespace skytest;

namespace {

// The list file as written; every element kept as its JSON text.
std::vector<std::string> Listed() {
    std::vector<std::string> out;
    // A file that does not parse, or one without "user", gives an empty result, the same as an
    // empty list. The elements belong to doc, so their text is copied before doc is released.
    json_object* doc = json_tokener_parse(ReadFile(UserListPath()).c_str());
    json_object* list = nullptr;
    if (doc && json_object_object_get_ex(doc, "user", &list)) {
        for (size_t i = 0; i < json_object_array_length(list); ++i) {
            json_object* e = json_object_array_get_idx(list, i);
            // Strings come without quotes and other types as JSON text, so the number 1 and the
            // string "1" look alike here. A JSON null is a null pointer in json-c and prints as
            // "null".
            out.push_back(json_object_is_type(e, json_type_string) ? json_object_get_string(e)
                                                                   : json_object_to_json_string(e));
        }
    }
    json_object_put(doc);
    return out;
}

bool HasMember(const std::string& name) {
    json_object* doc = json_tokener_parse(ReadFile(UserListPath()).c_str());
    // The null value pointer asks for presence alone, so a member whose value is null counts as
    // there.
    bool has = doc && json_object_object_get_ex(doc, name.c_str(), nullptr);
    json_object_put(doc);
    return has;
}

using Users = std::vector<std::string>;

}  // namespace

TEST(UserList, EnableCheckDisable) {
    SKYTEST_REQUIRE_SANDBOX();
    EXPECT_EQ(RunCtl({"check_enable", "alice"}).out, "false\n");
    ASSERT_EQ(RunCtl({"enable", "alice"}).status, 0);
    ASSERT_EQ(RunCtl({"enable", "bob"}).status, 0);
    ASSERT_EQ(RunCtl({"enable", "alice"}).status, 0);  // twice: one entry
    EXPECT_EQ(Listed(), (Users{"alice", "bob"}));

    ProcResult r = RunCtl({"check_enable", "alice"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "true\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(RunCtl({"check_enable", "Alice"}).out, "false\n") << "names are case-sensitive";

    ASSERT_EQ(RunCtl({"disable", "alice"}).status, 0);
    EXPECT_EQ(Listed(), (Users{"bob"}));
    EXPECT_EQ(RunCtl({"check_enable", "alice"}).out, "false\n");
    // Disabling a user who is not listed succeeds and leaves the others in place.
    ASSERT_EQ(RunCtl({"disable", "nobody"}).status, 0);
    EXPECT_EQ(Listed(), (Users{"bob"}));
}

// Hand-written list files: what each sub-command makes of them.
TEST(UserList, HandWrittenFiles) {
    SKYTEST_REQUIRE_SANDBOX();
    // "after" is compared in order, so it also pins that enable appends at the end.
    struct Case {
        const char* file;
        std::vector<std::string> args;
        int status;
        const char* out;
        Users after;
        bool extraKept;  // the member "note" is still there
    };
    // Disable removes all copies of the name and rewrites the file with "user" alone, so "note" is
    // lost. Enable keeps "note" and creates "user" when it is absent. Elements that are not
    // strings are passed over when names are compared and survive both rewrites.
    const Case cases[] = {
        {R"({"user": ["alice", "bob", "alice"]})", {"disable", "alice"}, 0, "", {"bob"}, false},
        {R"({"user": ["bob"], "note": 1})", {"enable", "alice"}, 0, "", {"bob", "alice"}, true},
        {R"({"user": ["bob"], "note": 1})", {"enable", "bob"}, 0, "", {"bob"}, true},
        {R"({"user": ["alice"], "note": 1})", {"disable", "alice"}, 0, "", {}, false},
        {R"({"note": 1})", {"check_enable", "alice"}, 0, "false\n", {}, true},
        {R"({"note": 1})", {"enable", "alice"}, 0, "", {"alice"}, true},
        {R"({"note": 1})", {"disable", "alice"}, 0, "", {}, false},
        {R"({"user": [1, null, "alice", {"x": 1}]})", {"check_enable", "alice"}, 0, "true\n",
         {"1", "null", "alice", "{ \"x\": 1 }"}, false},
        {R"({"user": [1, null, "alice"]})", {"enable", "bob"}, 0, "", {"1", "null", "alice", "bob"}, false},
        {R"({"user": [1, null, "alice"]})", {"disable", "alice"}, 0, "", {"1", "null"}, false},
    };
    for (const Case& c : cases) {
        // Writing the file afresh for each row keeps the rows independent of one another.
        WriteFile(UserListPath(), c.file);
        ProcResult r = RunCtl(c.args);
        SCOPED_TRACE(std::string(c.file) + " / " + c.args[0]);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(Listed(), c.after);
        EXPECT_EQ(HasMember("note"), c.extraKept);
    }
}

// A list that cannot be used: a clear code, and the file stays as it was
// (or absent).
TEST(UserList, UnreadableListsAreLeftAlone) {
    SKYTEST_REQUIRE_SANDBOX();
    struct Case {
        const char* label;
        const char* content;  // null: no file
    };
    const Case files[] = {
        {"missing", nullptr},     {"empty", ""},
        {"not JSON", "{user: [alice"}, {"not an object", R"(["alice"])"},
        {"user not an array", R"({"user": "alice"})"}, {"trailing garbage", R"({"user": []} x)"},
        {"NUL inside", "{\"user\": [\"al\0ice\"]}"},
    };
    struct Cmd {
        const char* sub;
        int status;
        const char* out;
    };
    // An exit status holds the low 8 bits of a code, so -12, the value in the message checked
    // below, shows as 256 - 12 = 244. Disable answers 255 for the same files.
    const Cmd cmds[] = {{"check_enable", 244, "false\n"}, {"enable", 244, ""}, {"disable", 255, ""}};
    for (const Case& f : files) {
        for (const Cmd& c : cmds) {
            SCOPED_TRACE(std::string(f.label) + " / " + c.sub);
            // Removing the file first gives the "missing" row its state and keeps one command's
            // result from reaching the next.
            unlink(UserListPath().c_str());
            if (f.content) WriteFile(UserListPath(), f.content);
            ProcResult r = RunCtl({c.sub, "alice"});
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.out, c.out);
            if (f.content) EXPECT_EQ(ReadFile(UserListPath()), f.content);
            else EXPECT_FALSE(Exists(UserListPath()));
        }
    }
    unlink(UserListPath().c_str());
    ProcResult r = RunCtl({"check_enable", "alice"});
    EXPECT_EQ(DiagMessages(r.err), (std::vector<std::string>{"Check_User error -12"}));
}

// Enable refuses such a name with 234 and leaves the file byte for byte as it was. The other two
// commands treat it as a name that is not listed: check_enable prints false, disable succeeds, and
// bob stays.
TEST(UserList, BadUserNamesAreRefused) {
    SKYTEST_REQUIRE_SANDBOX();
    WriteFile(UserListPath(), R"({"user": ["bob"]})");
    for (const std::string& name : {std::string(""), std::string("a/b"), std::string(".."), std::string("."),
                                    std::string(300, 'x'), std::string("new\nline")}) {
        SCOPED_TRACE("'" + name + "'");
        const std::string before = ReadFile(UserListPath());
        ProcResult r = RunCtl({"enable", name});
        EXPECT_EQ(r.status, 234);
        EXPECT_EQ(ReadFile(UserListPath()), before);
        r = RunCtl({"check_enable", name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "false\n");
        EXPECT_EQ(RunCtl({"disable", name}).status, 0);
        EXPECT_EQ(Listed(), (Users{"bob"}));
    }
}

TEST(UserList, LargeListStillWorks) {
    SKYTEST_REQUIRE_SANDBOX();
    std::string big = "{\"user\": [";
    int n = 0;
    // The shift binds tighter than the comparison, so names are added until the text reaches 10 <<
    // 20 = 10485760 bytes. n ends as the number of userN names.
    for (; big.size() < 10u << 20; ++n) big += (n ? ",\"user" : "\"user") + std::to_string(n) + "\"";
    big += ",\"alice\"]}";
    WriteFile(UserListPath(), big);
    EXPECT_EQ(RunCtl({"check_enable", "alice"}).out, "true\n");
    ASSERT_EQ(RunCtl({"disable", "user0"}).status, 0);
    Users after = Listed();
    // n generated names plus alice, minus user0, leaves n. An exact count also shows that user10
    // and the like were not taken for user0.
    ASSERT_EQ(after.size(), static_cast<size_t>(n));
    EXPECT_EQ(after.front(), "user1");
    EXPECT_EQ(after.back(), "alice");
}

TEST(UserList, ConcurrentEnablesLoseNothing) {
    SKYTEST_REQUIRE_SANDBOX();
    const int kUsers = 64;
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own slot and needs no lock. A slot
    // left at -1 means its run never stored a status.
    std::vector<int> status(kUsers, -1);
    for (int i = 0; i < kUsers; ++i)
        threads.emplace_back([i, &status] { status[i] = RunCtl({"enable", "user" + std::to_string(i)}).status; });
    for (std::thread& t : threads) t.join();
    Users listed = Listed();
    for (int i = 0; i < kUsers; ++i) {
        EXPECT_EQ(status[i], 0) << i;
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "user" + std::to_string(i)), 1) << i;
    }
    EXPECT_EQ(listed.size(), static_cast<size_t>(kUsers));
}

// The two runs of a pair may finish in either order, so userN may or may not be listed at the end.
// What must hold is that carol survives the rewrites around her and that no name appears twice.
TEST(UserList, ConcurrentEnableDisableKeepsOthers) {
    SKYTEST_REQUIRE_SANDBOX();
    ASSERT_EQ(RunCtl({"enable", "carol"}).status, 0);
    const int kPairs = 64;
    std::vector<std::thread> threads;
    for (int i = 0; i < kPairs; ++i) {
        const std::string u = "user" + std::to_string(i);
        threads.emplace_back([u] { RunCtl({"enable", u}); });
        threads.emplace_back([u] { RunCtl({"disable", u}); });
    }
    for (std::thread& t : threads) t.join();
    Users listed = Listed();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "carol"), 1);
    for (const std::string& u : listed) EXPECT_LE(std::count(listed.begin(), listed.end(), u), 1) << u;
}

// Another process holds the list's lock past the 15 s limit.
TEST(UserList, LockHeldElsewhereTimesOut) {
    SKYTEST_REQUIRE_SANDBOX();
    int fd = -1;
    // The test itself holds the lock through fd until all three commands have been joined.
    ASSERT_EQ(Get_File_Lock(UserListPath().c_str(), 1000, &fd), 0);
    ProcResult check, enable, disable;
    auto start = std::chrono::steady_clock::now();
    // Run side by side, the three commands spend the time limit once instead of three times. Each
    // thread fills its own result, which is read after the join.
    std::thread a([&] { check = RunCtl({"check_enable", "alice"}); });
    std::thread b([&] { enable = RunCtl({"enable", "alice"}); });
    std::thread c([&] { disable = RunCtl({"disable", "alice"}); });
    a.join();
    b.join();
    c.join();
    auto waited = std::chrono::steady_clock::now() - start;
    Release_File_Lock(fd);
    // The clock stops when the last command has been joined; 14900 leaves 100 ms of slack below
    // the 15 s limit.
    EXPECT_GE(waited, std::chrono::milliseconds(14900));
    // The code -37, seen in the message below, becomes 256 - 37 = 219 as an exit status. All three
    // commands share it but differ in what they print: disable writes nothing to stderr.
    EXPECT_EQ(check.status, 219);
    EXPECT_EQ(check.out, "false\n");
    EXPECT_EQ(DiagMessages(check.err),
              (std::vector<std::string>{"Get userlist lock error " + UserListPath() + " No locks available",
                                        "Check_User error -37"}));
    EXPECT_EQ(enable.status, 219);
    EXPECT_EQ(DiagMessages(enable.err), (std::vector<std::string>{"Get_File_Lock error"}));
    EXPECT_EQ(disable.status, 219);
    EXPECT_EQ(disable.err, "");
    // Released: the next run gets through at once.
    EXPECT_EQ(RunCtl({"enable", "alice"}).status, 0);
}
